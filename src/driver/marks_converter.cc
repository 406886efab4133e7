/*
 * Fills a client dataset from marks XML while the parser is still reading, so no tree of the
 * document is needed. Process and Convert both reset the state, build a document whose handlers
 * call back into this object, and load the stream. The XML declaration picks the code page, PARAMS
 * opens an empty dataset, and each ROW is then read, converted and posted. The rows rely on the
 * fields that PARAMS sets up, so it has to come first. Text, binary and matching buffers are
 * members, which lets one row reuse the memory of the row before.
 */
#include "driver/marks_converter.h"

#include <algorithm>

#include "driver/elapsed.h"
#include "platform/base64.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::driver {

using compact::ByteSameText;
using compact::ByteStrToBool;
using compact::ByteStrToFloat;
using compact::ByteStrToInt;

namespace {

struct TemplateField {
  const char* attrname;
  const char* fieldtype;
  const char* further;  // the further attributes, each as " name=\"value\""
};

// InsertRow sets every column here except id, which is the autoincrement one. Some names differ in
// case from those it asks for (lonL here, LonL there), so the field lookup has to ignore case.
constexpr TemplateField kTemplateFields[] = {
    {"id", "i4", " readonly=\"true\" SUBTYPE=\"Autoinc\""},
    {"name", "string", " WIDTH=\"255\""},
    {"descr", "bin.hex", " SUBTYPE=\"Text\""},
    {"scale1", "i4", ""},
    {"scale2", "i4", ""},
    {"lonlatarr", "bin.hex", " SUBTYPE=\"Binary\""},
    {"lonL", "r8", ""},
    {"latT", "r8", ""},
    {"LonR", "r8", ""},
    {"LatB", "r8", ""},
    {"color1", "i4", ""},
    {"color2", "i4", ""},
    {"visible", "boolean", ""},
    {"picname", "string", " WIDTH=\"255\""},
    {"categoryid", "i4", ""},
};

// The pseudo-attribute value of an XML declaration's data, or empty.
std::string DeclarationValue(const std::string& data, std::string_view name) {
  // For version="1.0" encoding="UTF-8" and the name encoding, the search for a quote starts after
  // the name and the result is UTF-8.
  size_t at = data.find(name);
  if (at == std::string::npos) return {};
  size_t open = data.find_first_of("\"'", at + name.size());
  if (open == std::string::npos) return {};
  size_t close = data.find_first_of("\"'", open + 1);
  if (close == std::string::npos) return {};
  return data.substr(open + 1, close - open - 1);
}

#define DS(literal) TOLVANE_DS_TEXT(literal)

// These values index kRowAttributes and row_values_, so the enum, the name table and
// kRowAttributeCount must change together and keep one order.
enum RowAttribute {
  kVisible, kName, kCategoryId, kDescr, kLonL, kLatT, kLonR, kLatB,
  kPicName, kLonLatArr, kColor1, kColor2, kScale1, kScale2,
};
constexpr std::string_view kRowAttributes[] = {
    "Visible", "name", "categoryid", "descr", "LonL", "LatT", "LonR", "LatB",
    "PicName", "LonLatArr", "Color1", "Color2", "Scale1", "Scale2",
};

// Only a to z change, 'a' (97) becoming 65. Bytes above 127 pass through untouched, whatever the
// locale.
unsigned char FoldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 32) : u;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string MarksPacketTemplate(int32_t autoinc_start) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<DATAPACKET Version=\"2.0\">"
      "   <METADATA>"
      "           <FIELDS>";
  for (const TemplateField& f : kTemplateFields) {
    text += "                   <FIELD attrname=\"";
    text += f.attrname;
    text += "\" fieldtype=\"";
    text += f.fieldtype;
    text += '"';
    text += f.further;
    text += "/>";
  }
  text += "           </FIELDS>";
  text += platform::Format("           <PARAMS AUTOINCVALUE=\"%d\"/>", autoinc_start);
  text += "   </METADATA>   <ROWDATA/></DATAPACKET>";
  return text;
}

CompactXmlToDataSet::CompactXmlToDataSet() = default;
CompactXmlToDataSet::~CompactXmlToDataSet() = default;

// Forgets the previous document's code page and converter, so that its encoding cannot carry over.
// last_match_ may stay: its entries are only hints, compared with the actual name before use.
void CompactXmlToDataSet::Prepare() {
  cds_marks_ = std::make_unique<dataset::ClientDataSet>();
  format_settings_.decimal_separator = '.';
  seen_element_ = false;
  code_page_ = 0;
  converter_.reset();
}

// The handlers capture this object, so the document must not outlive it. Both callers hold it in a
// local variable.
std::unique_ptr<compact::XMLDocument> CompactXmlToDataSet::NewDocument() {
  auto document = std::make_unique<compact::XMLDocument>("root", "UTF-8");
  document->SetOnParseStartElement([this](compact::XMLDocument&, const std::string&,
                                          const std::string& name,
                                          const compact::Strings& attributes) {
    HandleStartElement(name, attributes);
  });
  document->SetOnParseProcessingInstruction(
      [this](compact::XMLDocument&, const std::string&, const std::string& target,
             const std::string& data) { HandleDeclaration(target, data); });
  return document;
}

void CompactXmlToDataSet::Process(platform::Stream& stream, Timer& timer, Console& console) {
  // The document goes first, then the dataset, also when the load raises.
  struct FreeDataSet {
    // A reference to the member, because the guard is made before Prepare creates the dataset.
    std::unique_ptr<dataset::ClientDataSet>& cds;
    ~FreeDataSet() { cds.reset(); }
  } free_dataset{cds_marks_};
  Prepare();
  std::unique_ptr<compact::XMLDocument> document = NewDocument();
  stream.SetPosition(0);
  const Seconds t = TimeRun(timer, [&] { document->LoadFromStream(stream, true); });
  console.WriteLine(FormatReportLine("CompactXmlToDataSet in SAX mode: %.8f sec.", t));
  console.WriteLine();
}

// Unlike Process, this has no guard that frees the dataset: DataSet hands it out afterwards, and
// after a load that raises it is still there.
void CompactXmlToDataSet::Convert(platform::Stream& stream) {
  Prepare();
  std::unique_ptr<compact::XMLDocument> document = NewDocument();
  stream.SetPosition(0);
  document->LoadFromStream(stream, true);
}

void CompactXmlToDataSet::HandleDeclaration(const std::string& target, const std::string& data) {
  // Only the declaration that opens the document names its code page.
  if (seen_element_ || target != "xml") return;
  code_page_ = compact::CodePageFromName(DeclarationValue(data, "encoding"));
  // A converter belongs to one code page; Text builds the new one when it next needs it.
  converter_.reset();
}

void CompactXmlToDataSet::HandleStartElement(const std::string& name,
                                             const compact::Strings& attributes) {
  seen_element_ = true;
  if (ByteSameText(name, "ROW")) {
    InsertRow(attributes);
  } else if (ByteSameText(name, "PARAMS")) {
    RecreateDataSet(ByteStrToInt(attributes.GetValue("AUTOINCVALUE")));
  }
}

void CompactXmlToDataSet::RecreateDataSet(int32_t autoinc_start) {
  dataset::ClientDataSet& cds = *cds_marks_;
  cds.SetName(DS("MarksDB"));
  cds.DisableControls();
  cds.Close();
  const std::string packet = MarksPacketTemplate(autoinc_start);
#ifdef TOLVANE_8BIT
  cds.SetXMLData(packet);
#else
  cds.SetXMLData(platform::Utf8ToUtf16(packet));
#endif
  cds.Open();
  // Done before the first ROW arrives, so the inserts are not logged as changes.
  cds.SetLogChanges(false);
}

// The result is the shared text_ member, which the next call of Text or Bytes overwrites. Hand it
// to a field before converting another value.
const dataset::String& CompactXmlToDataSet::Text(std::string_view bytes) {
  text_.clear();
  const uint32_t code_page = code_page_ ? code_page_ : platform::SystemDefaultCodePage();
#ifdef TOLVANE_8BIT
  // The dataset keeps UTF-8: bytes of another code page are converted, UTF-8 passes.
  if (code_page == platform::kCodePageUtf8) {
    text_.assign(bytes);
  } else {
    text_ = compact::ByteStrToUtf8(bytes, code_page);
  }
#else
  // Created once and kept across rows, until a declaration or Prepare drops it.
  if (!converter_) converter_ = platform::CodePageConverter::Create(code_page);
  converter_->ToUtf16(bytes, text_);
#endif
  return text_;
}

const dataset::String& CompactXmlToDataSet::Bytes(std::string_view bytes) {
#ifdef TOLVANE_8BIT
  text_.assign(bytes);
#else
  text_.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    text_[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
#endif
  return text_;
}

// The views left in row_values_ point into the list's own entries or into owned_values_, so they
// hold only while the list is alive and until the next row is read.
void CompactXmlToDataSet::ReadRowValues(const compact::Strings& a) {
  const auto* list = dynamic_cast<const compact::StringList*>(&a);
  // The single pass below ignores ASCII case, so a case-sensitive list, or another kind of
  // Strings, has to go through GetValue.
  if (!list || list->CaseSensitive()) {
    for (int k = 0; k < kRowAttributeCount; ++k) {
      owned_values_[k] = a.GetValue(kRowAttributes[k]);
      row_values_[k] = owned_values_[k];
    }
    return;
  }
  // The parser's list compares names without ASCII case: then one pass over the entries
  // gives, for each attribute, what GetValue would (the value of the first entry whose
  // name matches, empty when none does), without a search and a copy per attribute.
  bool found[kRowAttributeCount] = {};
  // An attribute missing from this row must read as empty, not as a view into the previous row's
  // entries.
  for (std::string_view& value : row_values_) value = {};
  const char separator = list->NameValueSeparator();
  int left = kRowAttributeCount;
  const int count = list->Count();
  // New places start at -1, meaning no known match; the vector never shrinks for a shorter row.
  if (static_cast<size_t>(count) > last_match_.size()) last_match_.resize(count, -1);
  for (int i = 0; i < count && left > 0; ++i) {
    const std::string& entry = list->Get(i);
    // Names are short: a plain scan finds the separator sooner than a library call.
    size_t at = 0;
    while (at < entry.size() && entry[at] != separator) ++at;
    // For "LonL=30.5" the scan stops at 4, so the name is LonL and the value starts at 5. Without
    // a separator the whole entry is the name and the value stays empty.
    const std::string_view name(entry.data(), at);
    // The fourteen names differ without case, so a name matches one of them at most.
    // Rows repeat their attribute order: the one the entry at this place matched last
    // time is tried first, then those of the same length.
    int match = -1;
    const int last = last_match_[i];
    if (last >= 0 && SameAsciiText(name, kRowAttributes[last])) {
      match = last;
    } else {
      for (int k = 0; k < kRowAttributeCount; ++k) {
        if (kRowAttributes[k].size() == at && SameAsciiText(name, kRowAttributes[k])) {
          match = k;
          break;
        }
      }
      // A name outside the table stores -1, so this place is searched again in the next row.
      last_match_[i] = static_cast<int8_t>(match);
    }
    // The first entry of a name wins even when its value is empty, because found is set before the
    // value is looked at.
    if (match < 0 || found[match]) continue;
    found[match] = true;
    --left;
    if (at + 1 < entry.size()) row_values_[match] = std::string_view(entry).substr(at + 1);
  }
}

void CompactXmlToDataSet::InsertRow(const compact::Strings& a) {
  dataset::ClientDataSet& cds = *cds_marks_;
  cds.Insert();
  ReadRowValues(a);
  const std::string_view* v = row_values_;
  auto real = [&](RowAttribute attribute) {
    return static_cast<double>(ByteStrToFloat(v[attribute], format_settings_));
  };
  cds.FieldByName(DS("Visible")).SetAsBoolean(ByteStrToBool(v[kVisible]));
  cds.FieldByName(DS("name")).SetAsString(Text(v[kName]));
  cds.FieldByName(DS("categoryid")).SetAsInteger(ByteStrToInt(v[kCategoryId]));
  cds.FieldByName(DS("descr")).SetAsString(Text(v[kDescr]));
  cds.FieldByName(DS("LonL")).SetAsFloat(real(kLonL));
  cds.FieldByName(DS("LatT")).SetAsFloat(real(kLatT));
  cds.FieldByName(DS("LonR")).SetAsFloat(real(kLonR));
  cds.FieldByName(DS("LatB")).SetAsFloat(real(kLatB));
  cds.FieldByName(DS("PicName")).SetAsString(Text(v[kPicName]));
  // The compact toolkit's decoding (bytes outside the alphabet skipped), into a buffer
  // that only ever grows, so no value pays for a fresh, zero-filled string.
  const std::string_view coded = v[kLonLatArr];
  // The decoder writes through a bare pointer, so the room for the largest possible result must
  // exist before the call.
  if (binary_.size() < platform::Base64DecodedBound(coded.size())) {
    binary_.resize(platform::Base64DecodedBound(coded.size()));
  }
  const ptrdiff_t decoded = platform::DecodeBase64(coded.data(), coded.size(), binary_.data(),
                                                   platform::Base64Policy::kSkipForeign);
  // Only the first decoded bytes belong to this row; the rest of the buffer may still hold bytes
  // of a longer, earlier value.
  cds.FieldByName(DS("LonLatArr"))
      .SetAsString(Bytes(std::string_view(binary_.data(), static_cast<size_t>(decoded))));
  cds.FieldByName(DS("Color1")).SetAsInteger(ByteStrToInt(v[kColor1]));
  cds.FieldByName(DS("Color2")).SetAsInteger(ByteStrToInt(v[kColor2]));
  cds.FieldByName(DS("Scale1")).SetAsInteger(ByteStrToInt(v[kScale1]));
  cds.FieldByName(DS("Scale2")).SetAsInteger(ByteStrToInt(v[kScale2]));
  cds.Post();
}

}  // namespace tolvane::driver
