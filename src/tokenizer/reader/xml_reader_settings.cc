/*
 * Keeps the options and the entity table of an XML reader, and fills that table by scanning DTD
 * text. The loaders wrap their input as a stream and meet in LoadDTDFromStream, which runs
 * LoadDTD; that clears the table, looks for "<!ENTITY" and hands each hit to
 * ReadEntityDeclaration, which stores the value with its references already expanded. A
 * declaration can therefore use the entities declared before it. References go through
 * ReadReference, which tries the decoded block first and otherwise reads unit by unit. One running
 * total of expanded text, shared by the declarations of a load, is held against a budget.
 */
#include "tokenizer/reader/xml_reader_settings.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/code_pages.h"
#include "platform/format.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

// Only builds the error object; raising or recording it is left to the caller.
std::shared_ptr<text::TextParseError> MakeInvalidByteSequenceError(text::TextReader& reader,
                                                                   std::string reason) {
  return std::make_shared<XMLParseErrorInvalidByteSequence>(reader, std::move(reason));
}

using text::TextBuffer;
using text::TextReader;

// The input factor takes over once the position passes 83886, since 100 times that is about the
// minimum of 8388608. Up to there the minimum applies, so a short DTD can still declare long
// values.
int64_t EntityExpansionBudget(const TextReader& reader) {
  return std::max(kEntityExpansionMinBudget,
                  kEntityExpansionInputFactor * reader.ApproxStreamPosition());
}

// ---------------------------------------------------------------------------------------
// Entity table

XMLReaderEntityList::XMLReaderEntityList() { Clear(); }

void XMLReaderEntityList::Clear() {
  list_.Clear();
  // The order of these five calls fixes the indexes that FindValue and ReadShortReference have
  // hard-coded, so it must not change.
  list_.Add(u"quot", u"\"");
  list_.Add(u"amp", u"&");
  list_.Add(u"apos", u"'");
  list_.Add(u"lt", u"<");
  list_.Add(u"gt", u">");
  UpdatePredefinedUnits();
}

void XMLReaderEntityList::UpdatePredefinedUnits() {
  for (int i = 0; i < 5; ++i) {
    const std::u16string& value = list_.GetValue(i);
    // A DTD may redeclare a predefined entity. With amp declared as "&#38;#38;" the stored value
    // is the five units "&#38;", so the entry becomes 0 and ReadShortReference leaves the
    // reference to ReadReference.
    predefined_units_[i] = value.size() == 1 ? value[0] : u'\0';
  }
}

void XMLReaderEntityList::AddOrReplace(std::u16string_view entity_name,
                                       std::u16string_view entity_value) {
  list_.Add(entity_name, entity_value);
  // The name may be one of the predefined five, so the cached units are refreshed after the
  // change; otherwise ReadShortReference would go on returning the old value.
  UpdatePredefinedUnits();
}

bool XMLReaderEntityList::Find(std::u16string_view entity_name,
                               std::u16string& out_entity_value) const {
  return list_.TryGetValue(entity_name, out_entity_value);
}

// Returns a pointer into the table, so it must not be kept across a change of the table.
const std::u16string* XMLReaderEntityList::FindValue(std::u16string_view entity_name) const {
  // The five predefined entities always hold indexes 0 to 4 (Clear adds them first and a
  // replacement keeps the index), so the common references need no hashing.
  int32_t index = -1;
  // Names that merely share a length with a predefined one keep index -1 and take the hashed
  // lookup below: "nt" passes the test for "t" but matches neither "l" nor "g".
  switch (entity_name.size()) {
    case 2:
      if (entity_name[1] == u't') {
        if (entity_name[0] == u'l') index = 3;
        if (entity_name[0] == u'g') index = 4;
      }
      break;
    case 3:
      if (entity_name == u"amp") index = 1;
      break;
    case 4:
      if (entity_name == u"quot") index = 0;
      if (entity_name == u"apos") index = 2;
      break;
  }
  if (index >= 0) return &list_.GetValue(index);
  index = list_.IndexOf(entity_name);
  return index < 0 ? nullptr : &list_.GetValue(index);
}

int32_t XMLReaderEntityList::IndexOf(std::u16string_view entity_name) const {
  return list_.IndexOf(entity_name);
}

const std::u16string& XMLReaderEntityList::GetName(int32_t index) const {
  return list_.GetKey(index);
}
const std::u16string& XMLReaderEntityList::GetValue(int32_t index) const {
  return list_.GetValue(index);
}
void XMLReaderEntityList::SetValue(int32_t index, std::u16string_view value) {
  list_.SetValue(index, value);
  UpdatePredefinedUnits();
}
text::HashedStringPair XMLReaderEntityList::GetItem(int32_t index) const {
  return list_.GetPair(index);
}
int32_t XMLReaderEntityList::Count() const { return list_.Count(); }

void XMLReaderEntityList::Assign(const XMLReaderEntityList& source) {
  if (&source == this) return;
  list_.Assign(source.list_);
  // The cached units are derived from the table, so they are rebuilt here rather than copied.
  UpdatePredefinedUnits();
}

// ---------------------------------------------------------------------------------------
// Settings

XMLReaderSettings::XMLReaderSettings() = default;

void XMLReaderSettings::Assign(const XMLReaderSettings& source) {
  if (&source == this) return;
  break_reading_ = source.break_reading_;
  line_break_ = source.line_break_;
  strict_xml_ = source.strict_xml_;
  recognize_xml_declaration_ = source.recognize_xml_declaration_;
  error_handling_ = source.error_handling_;
  expand_entities_ = source.expand_entities_;
  well_formed_ = source.well_formed_;
  // The table copies itself through its own Assign, which also brings its cached units up to date.
  entity_list_.Assign(source.entity_list_);
}

bool XMLReaderSettings::LoadDTDFromStream(platform::Stream& stream,
                                          text::Encoding* default_encoding) {
  TextReader reader(16384);
  reader.InitStream(stream, default_encoding);
  reader.SetErrorHandling(error_handling_);
  // With inside false a "]" does not end the scan, which runs to the end of the stream or to the
  // first recorded parse error.
  LoadDTD(reader, false);
  return reader.ParseError() == nullptr;
}

bool XMLReaderSettings::LoadDTDFromFile(const std::string& file_name,
                                        text::Encoding* default_encoding) {
  platform::FileStream file(file_name, platform::FileMode::kOpenRead);
  return LoadDTDFromStream(file, default_encoding);
}

bool XMLReaderSettings::LoadDTDFromString(std::u16string_view dtd) {
  text::VirtualMemoryStream view;
  view.SetString(dtd);
  // The stream hands the string back as bytes, so the default encoding has to name the string's
  // own layout; the UTF-8 loader below passes UTF8 for the same reason.
  return LoadDTDFromStream(view, text::Encoding::NativeStringEncoding());
}

bool XMLReaderSettings::LoadDTDFromString_UTF8(std::string_view dtd) {
  text::VirtualMemoryStream view;
  view.SetString_UTF8(dtd);
  return LoadDTDFromStream(view, text::Encoding::UTF8());
}

bool XMLReaderSettings::LoadFromBuffer(const void* buffer, int64_t buffer_length,
                                       text::Encoding* default_encoding) {
  text::VirtualMemoryStream view;
  view.SetPointer(buffer, buffer_length);
  return LoadDTDFromStream(view, default_encoding);
}

bool XMLReaderSettings::LoadFromBuffer(const text::ByteArray& buffer,
                                       text::Encoding* default_encoding) {
  text::VirtualMemoryStream view;
  view.SetBuffer(buffer);
  return LoadDTDFromStream(view, default_encoding);
}

namespace {

inline bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

}  // namespace

// Slides a window of the last eight code units over the text and compares it with the keyword,
// which finds declarations without parsing the rest of the DTD. Quotes are tracked so that a "]"
// inside a literal does not end an internal subset.
void XMLReaderSettings::LoadDTD(TextReader& reader, bool inside) {
  static constexpr char16_t kEntityKeyword[8] = {u'<', u'!', u'E', u'N', u'T', u'I', u'T', u'Y'};
  // Each load starts from the predefined entities, so earlier declarations and entries added by
  // hand are dropped.
  entity_list_.Clear();
  TextBuffer value_buffer(1024);
  TextBuffer reference_buffer(1024);
  char16_t window[8] = {};
  char16_t quote = 0;
  // Lives here rather than in ReadEntityDeclaration so that the budget covers the sum of the
  // declarations, not each one alone.
  int64_t expanded = 0;
  char16_t c;
  bool more = reader.ReadNextChar(c);
  while ((!inside || quote != 0 || c != u']') && reader.ParseError() == nullptr && more) {
    std::memmove(window, window + 1, 7 * sizeof(char16_t));
    // Upper-casing the unit makes the keyword match in either case, so "<!entity" counts too.
    window[7] = AsciiUpper(c);
    if (std::memcmp(window, kEntityKeyword, sizeof(window)) == 0) {
      more = reader.ReadNextChar(c);
      // The keyword must be followed by white space, so "<!ENTITYx" is no declaration. Going on
      // without another read keeps c from being lost.
      if (!more || !IsSpace(c)) continue;  // c enters the window in the next pass
      // The old keyword is still in the window afterwards, but the next shift drops its "<", so it
      // cannot match twice.
      ReadEntityDeclaration(reader, value_buffer, reference_buffer, expanded);
    } else if (c == u'"' || c == u'\'') {
      // Only the quote that opened a literal closes it: in "it's" the apostrophe leaves the state
      // alone.
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      }
    } else if (text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid && strict_xml_) {
      reader.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText,
                                                              HexCodeUnit(c, true));
    }
    more = reader.ReadNextChar(c);
  }
}

// Called when the white space after the keyword has been read. On success it leaves the reader
// behind the closing ">"; on an error it returns early, and the recorded parse error also ends the
// loop in LoadDTD.
void XMLReaderSettings::ReadEntityDeclaration(TextReader& reader, TextBuffer& value_buffer,
                                              TextBuffer& reference_buffer, int64_t& expanded) {
  char16_t c;
  bool more = reader.ReadNextChar(c);
  if (!more) return;
  while (more && IsSpace(c)) more = reader.ReadNextChar(c);
  bool parameter_entity = false;
  if (more && c == u'%') {
    parameter_entity = true;
    more = reader.ReadNextChar(c);
    while (more && IsSpace(c)) more = reader.ReadNextChar(c);
  }
  if (!more || !text::IsNameStartChar(c)) {
    reader.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(
        text::messages::kCharacterInElementHeader, more ? CodeUnitText(c) : std::string());
    return;
  }
  EmptyBuffer(value_buffer);
  value_buffer.WriteChar(c);
  while ((more = reader.ReadNextChar(c)) && text::IsNameChar(c)) value_buffer.WriteChar(c);
  // The name is copied out because the same buffer collects the value next.
  std::u16string name(value_buffer.View());
  EmptyBuffer(value_buffer);
  while (more && IsSpace(c)) more = reader.ReadNextChar(c);
  if (!more || (c != u'"' && c != u'\'')) {
    reader.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(text::messages::kEntityValueNeedsQuotes,
                                                            name);
    return;
  }
  const char16_t closing_quote = c;
  const int64_t budget = EntityExpansionBudget(reader);
  std::u16string value, ref_name, raw_text;
  more = reader.ReadNextChar(c);
  while (more && c != closing_quote && reader.ParseError() == nullptr) {
    switch (text::GetXmlCharKind(c)) {
      case text::XmlCharKind::kLineFeed:
      case text::XmlCharKind::kCarriageReturn:
        ProcessLineBreak(c, *this, reader, value_buffer);
        break;
      case text::XmlCharKind::kAmpersand:
        if (ProcessEntity(*this, reader, reference_buffer, value, ref_name, raw_text)) {
          // Tested before the text is written, so a refused expansion never reaches the buffer.
          // Take a short DTD whose first entity has 10 units and each later one refers ten times
          // to the one before: six entities total 1111110 units, and in the seventh the eighth
          // reference would make 9111110, above 8388608.
          if (expanded + value_buffer.UsedLength() + static_cast<int64_t>(value.size()) > budget) {
            reader.RaiseException<XMLParseErrorInvalidCharacter>(kMsgEntityExpansionLimit);
            // Leaves only the switch; the error test after it ends the loop.
            break;
          }
          value_buffer.WriteString(value);
        } else if (strict_xml_) {
          reader.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity,
                                                                  platform::Utf16ToUtf8(raw_text));
        } else {
          // Without strict reading an unresolved reference stays in the value as it was written.
          value_buffer.WriteString(raw_text);
        }
        break;
      case text::XmlCharKind::kInvalid:
        if (strict_xml_) {
          reader.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(
              text::messages::kCharacterInAttribute, HexCodeUnit(c, true));
        } else {
          value_buffer.WriteChar(c);
        }
        break;
      default:
        value_buffer.WriteChar(c);
        break;
    }
    if (reader.ParseError() != nullptr) break;
    more = reader.ReadNextChar(c);
  }
  expanded += value_buffer.UsedLength();
  // A parameter entity is read and counted like any other but not stored, so "%a" cannot replace
  // the general entity "a".
  if (!parameter_entity) entity_list_.AddOrReplace(name, value_buffer.View());
  if (reader.ParseError() != nullptr) return;
  // Skips the rest of the declaration. The read comes first because c still holds the closing
  // quote.
  do {
    more = reader.ReadNextChar(c);
  } while (more && c != u'>');
}

// ---------------------------------------------------------------------------------------
// References and line breaks

namespace {

// The caller must pass a hexadecimal digit. The tests rely on the ASCII order of digits,
// upper-case and lower-case letters: "F" gives 70 - 65 + 10 = 15.
inline int HexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c <= u'F') return c - u'A' + 10;
  return c - u'a' + 10;
}

// The digits of a character reference as a signed 32-bit number: hexadecimal digits must fit
// into 32 bits (values from 80000000 up read as negative numbers), decimal ones into int32.
bool ParseCharRefNumber(std::u16string_view digits, bool hex, int32_t& out) {
  // Catches "&#;" and "&#x;", which have a semicolon but no digits.
  if (digits.empty()) return false;
  uint64_t n = 0;
  if (hex) {
    for (char16_t d : digits) {
      n = (n << 4) | static_cast<uint64_t>(HexValue(d));
      // Checking after each digit keeps n below 2^32 before the next shift, so the 64-bit value
      // cannot overflow however many digits follow. FFFFFFFF still passes and becomes -1, which
      // ResolveReference turns down.
      if (n > 0xFFFFFFFFull) return false;
    }
    out = static_cast<int32_t>(static_cast<uint32_t>(n));
    return true;
  }
  for (char16_t d : digits) {
    n = n * 10 + static_cast<uint64_t>(d - u'0');
    if (n > 0x7FFFFFFFull) return false;
  }
  out = static_cast<int32_t>(n);
  return true;
}

}  // namespace

namespace {

// The success test of a reference whose characters are known: a character reference with
// its closing ";" whose number names a character, or a declared entity.
bool ResolveReference(const XMLReaderSettings& settings, bool semicolon, ReferenceResult& out) {
  if (!semicolon) return false;
  // An empty prefix marks a named entity; "#" and "#x" mark character references, told apart below
  // by their length.
  if (out.prefix.empty()) {
    const std::u16string* value = settings.EntityList().FindValue(out.name);
    if (value == nullptr) return false;
    out.value = *value;
    return true;
  }
  int32_t number = 0;
  if (!ParseCharRefNumber(out.name, out.prefix.size() == 2, number)) return false;
  // Numbers above FFFF become a surrogate pair; 0, negative numbers and numbers above 10FFFF
  // name no character at all, and a surrogate half alone is no character either.
  if (number <= 0 || number > 0x10FFFF) return false;
  if (number > 0xFFFF) {
    // For 1F600, v is F600: the upper ten bits 3D give D83D and the lower ten bits 200 give DE00.
    uint32_t v = static_cast<uint32_t>(number) - 0x10000;
    out.units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    out.units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    // The value views the result's own units, so it lives only as long as the result does.
    out.value = std::u16string_view(out.units, 2);
    return true;
  }
  char16_t unit = static_cast<char16_t>(number);
  bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
  // Without strict reading a control character or a lone surrogate half is accepted as a value.
  if (settings.StrictXML() && (!text::IsXmlChar(unit) || surrogate)) return false;
  out.units[0] = unit;
  out.value = std::u16string_view(out.units, 1);
  return true;
}

// The common case: the whole reference, up to the code unit that ends it, lies in the rest of
// the decoded block. It is then taken from there in one step, consuming exactly what reading
// code unit by code unit would have consumed. False when the block does not settle it.
bool ReadReferenceInBlock(const XMLReaderSettings& settings, TextReader& reader,
                          ReferenceResult& out, bool& out_success) {
  const std::u16string_view rest = reader.RemainingBlock();
  if (rest.empty()) return false;
  size_t start = 0;
  size_t i = 0;
  if (rest[0] == u'#') {
    // Only a lower-case "x" marks hexadecimal. In "#X41;" the prefix is "#" without digits, so the
    // reference fails and "X" stays unread.
    const bool hex = rest.size() > 1 && rest[1] == u'x';
    out.prefix = hex ? u"#x" : u"#";
    start = i = hex ? 2 : 1;
    if (hex) {
      while (i < rest.size() && text::IsHexDigit(rest[i])) ++i;
    } else {
      while (i < rest.size() && text::IsDecimalDigit(rest[i])) ++i;
    }
  } else if (text::IsNameStartChar(rest[0])) {
    i = 1;
    while (i < rest.size() && text::IsNameChar(rest[i])) ++i;
  } else {
    // Not a reference at all: the code unit stays unread.
    out.name = {};
    // Returning true with out_success false means the question is settled: there is no reference,
    // and nothing was consumed.
    out_success = false;
    return true;
  }
  // The name or number may go on in the next block. Nothing has been consumed yet, so
  // ReadReference can start again at the same unit; it resets the prefix that may have been set
  // here.
  if (i == rest.size()) return false;
  out.name = rest.substr(start, i - start);
  out.semicolon = rest[i] == u';';
  out_success = ResolveReference(settings, out.semicolon, out);
  // Of "lt;x" three units are consumed, of "lt x" only two: a unit other than ";" belongs to the
  // text that follows.
  reader.Consume(out.semicolon ? i + 1 : i);
  return true;
}

}  // namespace

bool ReadReference(const XMLReaderSettings& settings, TextReader& reader, TextBuffer& work_buffer,
                   ReferenceResult& out) {
  out.prefix = u"";
  out.name = {};
  out.value = {};
  out.semicolon = false;
  bool success = false;
  if (ReadReferenceInBlock(settings, reader, out, success)) return success;

  // Code unit by code unit, across block ends and after a given-back code unit.
  out.prefix = u"";
  EmptyBuffer(work_buffer);
  bool candidate = false;  // the characters read can form a reference
  char16_t c;
  bool more = reader.ReadNextChar(c);
  if (more && c == u'#') {
    candidate = true;
    out.prefix = u"#";
    more = reader.ReadNextChar(c);
    if (more && c == u'x') {
      out.prefix = u"#x";
      more = reader.ReadNextChar(c);
      while (more && text::IsHexDigit(c)) {
        work_buffer.WriteChar(c);
        more = reader.ReadNextChar(c);
      }
    } else {
      while (more && text::IsDecimalDigit(c)) {
        work_buffer.WriteChar(c);
        more = reader.ReadNextChar(c);
      }
    }
  } else if (more && text::IsNameStartChar(c)) {
    candidate = true;
    work_buffer.WriteChar(c);
    while ((more = reader.ReadNextChar(c)) && text::IsNameChar(c)) work_buffer.WriteChar(c);
  } else if (more) {
    reader.UndoRead();  // not a reference at all: the code unit stays unread
  }
  // The name views the work buffer, so the caller must leave that buffer alone while it uses the
  // result.
  out.name = work_buffer.View();
  if (candidate) {
    // The test of more comes first because at the end of the input c holds no new unit.
    out.semicolon = more && c == u';';
    success = ResolveReference(settings, out.semicolon, out);
    // At the end of the input there is nothing to give back.
    if (more && !out.semicolon) reader.UndoRead();
  }
  if (!success) out.value = {};
  return success;
}

void AppendReferenceName(const ReferenceResult& result, std::u16string& out) {
  out.append(result.prefix);
  out.append(result.name);
}

// Rebuilds what was consumed: "&", "#x", "41" and ";" give "&#x41;", while an unfinished reference
// keeps its text without the semicolon.
void AppendReferenceRawText(const ReferenceResult& result, std::u16string& out) {
  out.push_back(u'&');
  AppendReferenceName(result, out);
  if (result.semicolon) out.push_back(u';');
}

bool ProcessEntity(const XMLReaderSettings& settings, TextReader& reader, TextBuffer& work_buffer,
                   std::u16string& out_value, std::u16string& out_name,
                   std::u16string& out_raw_text) {
  // The raw text is built from what was consumed rather than taken from the reader's
  // look-back, so a reference that straddles two decoded blocks keeps its whole text.
  ReferenceResult result;
  bool success = ReadReference(settings, reader, work_buffer, result);
  // The strings are copied because the views may point into the local result, which ends with this
  // call.
  out_value.assign(result.value);
  out_name.clear();
  AppendReferenceName(result, out_name);
  out_raw_text.clear();
  AppendReferenceRawText(result, out_raw_text);
  return success;
}

void ProcessLineBreak(char16_t c, const XMLReaderSettings& settings, TextReader& reader,
                      TextBuffer& buffer) {
  text::XMLLineBreak line_break = settings.LineBreak();
  if (line_break == text::XMLLineBreak::kDoNotProcess) {
    buffer.WriteChar(c);
    return;
  }
  // A CR takes a directly following LF with it, so CR LF gives one line break, as do a lone CR and
  // a lone LF. LF CR gives two.
  if (c == u'\r') {
    char16_t next;
    // At the end of the input there is nothing to give back.
    if (reader.ReadNextChar(next) && next != u'\n') reader.UndoRead();
  }
  buffer.WriteString(text::XmlLineBreakText(line_break));
}

}  // namespace tolvane::xml
