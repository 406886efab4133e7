// Everything the engine writes it reads back to equal data: every format, every type,
// nulls beside empty values, text in several scripts, binary content with zero bytes,
// extreme integers and doubles compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dataset/engine/binary_packet.h"
#include "dataset/engine/value_text.h"
#include "dataset/engine/xml_packet_reader.h"
#include "engine_test_util.h"
#include "platform/code_pages.h"

namespace tolvane::dataset::engine {
namespace {

using testing::Def;
using testing::Format;
using testing::S;
using testing::Save;

// The 256 byte values in order, then three more zero bytes, 259 in total. The zero tail needs the
// length given explicitly, because a plain literal would stop at its first zero. As 259 = 86 * 3 +
// 1, its Base64 form ends in a group with a single byte.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s + std::string("\0\0\0", 3);
}

// Eleven texts, so the sixteen rows of Fill reach each one. Markup characters and quotes must be
// escaped to survive inside an attribute. Tabs and line breaks matter because standard XML
// attribute normalisation would turn raw ones into spaces, so a plain copy would not come back
// equal.
const char* const kTexts[] = {
    "",
    "plain",
    "Ünïcödé façade – naïve",
    "Кириллица и ёжик",
    "漢字かなカナ",
    "emoji 😀 beyond the BMP 𝄞",
    "<a href=\"x&y\">'quoted' &amp; &lt;b&gt;</a>",
    "line one\r\nline two\n\ttabbed\r",
    "  leading and trailing  ",
    "control \x01\x02\x1F and ]]> and ?>",
    "\u0904x",  // a three-byte sequence led by E0
};

// The lengths 0, 1, 2 and 3 cover the empty value and each remainder a Base64 group can leave. The
// last entry is 70003 bytes, which no longer fits a sixteen-bit length, and it ends in "end" so
// that a tail lost after the zeros shows up.
const std::string kBinaries[] = {
    std::string(), std::string("\0", 1), std::string("ab", 2), std::string("abc", 3),
    AllBytes(),    std::string(70000, '\0') + "end",
};

const int64_t kInts[] = {0, -1, 1, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max()};
const int32_t kInt32s[] = {0, -1, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), 123456789};
const int16_t kInt16s[] = {0, -32768, 32767, -1, 12345};
const double kDoubles[] = {0.0,
                           -0.0,
                           0.1,
                           1.0 / 3.0,
                           3.141592653589793,
                           -2.5e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           37.61729583000001};

// A table with one field of every type (and a readonly autoincrement id), each row
// combining the value lists above, and a last row of nulls.
void Fill(Table& t) {
  t.packet_version = "2.0";
  // The order of these definitions fixes the column numbers used below: id is 0, small is 1, and
  // so on up to data at 8. A field inserted in the middle would shift the setters that follow.
  t.fields.push_back(Def("id", FieldType::kInt32, "Autoinc"));
  t.fields.back().autoinc = true;
  t.fields.back().readonly = true;
  t.fields.push_back(Def("small", FieldType::kInt16));
  t.fields.push_back(Def("medium", FieldType::kInt32));
  t.fields.push_back(Def("large", FieldType::kInt64));
  t.fields.push_back(Def("real", FieldType::kDouble));
  t.fields.push_back(Def("flag", FieldType::kBoolean));
  t.fields.push_back(Def("name", FieldType::kString));
  t.fields.back().width = 255;
  t.fields.push_back(Def("descr", FieldType::kText, "Text"));
  t.fields.push_back(Def("data", FieldType::kBinary, "Binary"));
  // Still the "data" field: an attribute the engine has no member for goes into extra and has to
  // come back with its name, value and position.
  t.fields.back().extra.push_back({Str("required"), Str("false")});
  t.params.push_back({Str("AUTOINCVALUE"), Str("41")});
  t.params.push_back({Str("LCID"), Str("1033")});
  // Must follow the push of AUTOINCVALUE and precede the first append, since it moves the counter
  // from the parameter into autoinc_next. The first row therefore gets id 41.
  t.TakeAutoincParam();

  // Rows posted while the log is off carry state 0. Switching the log off also clears the states
  // of rows already present, so the logged row has to come last.
  t.SetLogChanges(false);
  // Enough rows for the thirteen doubles. The shorter lists wrap around through the remainder, so
  // row 13 starts kDoubles again while kTexts is already at index 2.
  const size_t rows = 16;
  for (size_t r = 0; r < rows; ++r) {
    t.BeginAppend();
    // Column 0 is left out on purpose: the id is readonly and is filled from the counter.
    t.SetInt(1, kInt16s[r % std::size(kInt16s)]);
    t.SetInt(2, kInt32s[r % std::size(kInt32s)]);
    t.SetInt(3, kInts[r % std::size(kInts)]);
    t.SetDouble(4, kDoubles[r % std::size(kDoubles)]);
    t.SetBool(5, r % 2 == 0);
    t.SetText(6, kTexts[r % std::size(kTexts)]);
    // Shifted by three so that name and descr hold different texts in the same row. Row 0 pairs
    // the empty text with the Cyrillic one, and row 8 has its empty text in descr.
    t.SetText(7, kTexts[(r + 3) % std::size(kTexts)]);
    t.SetText(8, kBinaries[r % std::size(kBinaries)]);
    t.Post();
  }
  t.BeginAppend();  // nulls everywhere but the id
  t.Post();
  t.SetLogChanges(true);
  t.BeginAppend();  // logged: keeps its inserted row state
  t.SetText(6, "logged");
  t.Post();
}

// Compares by position, so fields, extra attributes, parameters and rows must agree in order as
// well as in content. The ASSERT checks on sizes protect the indexing after them; they leave this
// function only, and the calling test goes on.
void ExpectSameTables(const Table& a, const Table& b) {
  EXPECT_EQ(S(a.packet_version), S(b.packet_version));
  ASSERT_EQ(a.FieldCount(), b.FieldCount());
  for (size_t f = 0; f < a.FieldCount(); ++f) {
    SCOPED_TRACE(S(a.fields[f].name));
    EXPECT_EQ(S(a.fields[f].name), S(b.fields[f].name));
    EXPECT_EQ(a.fields[f].type, b.fields[f].type);
    EXPECT_EQ(a.fields[f].width, b.fields[f].width);
    EXPECT_EQ(a.fields[f].readonly, b.fields[f].readonly);
    EXPECT_EQ(a.fields[f].autoinc, b.fields[f].autoinc);
    EXPECT_EQ(S(a.fields[f].subtype), S(b.fields[f].subtype));
    ASSERT_EQ(a.fields[f].extra.size(), b.fields[f].extra.size());
    for (size_t k = 0; k < a.fields[f].extra.size(); ++k) {
      EXPECT_EQ(S(a.fields[f].extra[k].name), S(b.fields[f].extra[k].name));
      EXPECT_EQ(S(a.fields[f].extra[k].value), S(b.fields[f].extra[k].value));
    }
  }
  // Save first writes the counter into the AUTOINCVALUE parameter of the table it is given. The
  // original's parameters are therefore compared in their updated form, "59" rather than "41" for
  // the table of Fill.
  ASSERT_EQ(a.params.size(), b.params.size());
  for (size_t i = 0; i < a.params.size(); ++i) {
    EXPECT_EQ(S(a.params[i].name), S(b.params[i].name));
    EXPECT_EQ(S(a.params[i].value), S(b.params[i].value));
  }
  EXPECT_EQ(a.autoinc_next, b.autoinc_next);
  ASSERT_EQ(a.RowCount(), b.RowCount());
  for (size_t r = 0; r < a.RowCount(); ++r) {
    EXPECT_EQ(a.RowState(r), b.RowState(r)) << "row " << r;
    for (size_t f = 0; f < a.FieldCount(); ++f) {
      const Cell& x = a.Row(r)[f];
      const Cell& y = b.Row(r)[f];
      SCOPED_TRACE(::testing::Message() << "row " << r << " field " << S(a.fields[f].name));
      // This is what tells a null from an empty value: both have no bytes to show, but only the
      // empty one is present. For two nulls the remaining cell contents are not compared.
      ASSERT_EQ(x.present, y.present);
      if (!x.present) continue;
      if (HoldsBytes(a.fields[f].type)) {
        // The bytes are fetched through the table that owns the cell, so two tables may keep equal
        // values at different places in their stores.
        EXPECT_EQ(a.Bytes(x), b.Bytes(y));
      } else {
        EXPECT_EQ(x.bits, y.bits);  // doubles by their bits: -0.0 stays -0.0
      }
    }
  }
}

// Saves one filled table in each format, reads it into a fresh table, compares the two, then saves
// the copy again. The second save catches differences in the written form that ExpectSameTables
// does not look at.
TEST(PacketRoundTrip, EveryFormatReadsBackEqualData) {
  Table original;
  Fill(original);
  // The counter starts at 41 and Fill posts 16 + 1 + 1 = 18 rows, so the next number is 59. Adding
  // a row to Fill changes this figure.
  ASSERT_EQ(original.autoinc_next, 59);
  struct Case {
    const char* desc;
    Format format;
  } const kCases[] = {{"binary", Format::kBinary}, {"XML", Format::kXml}, {"UTF-8 XML", Format::kXmlUtf8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    std::string saved = Save(original, c.format);
    Table back;
    if (c.format == Format::kBinary) {
      ReadBinaryPacket(saved.data(), saved.size(), back);
    } else {
      ReadXmlPacket(saved.data(), saved.size(), back);
    }
    ExpectSameTables(original, back);
    // And a second generation is byte for byte the first.
    EXPECT_EQ(Save(back, c.format), saved);
  }
}

TEST(PacketRoundTrip, AsciiXmlHoldsOnlyAsciiAndUtf8XmlKeepsRawText) {
  Table t;
  Fill(t);
  std::string ascii = Save(t, Format::kXml);
  // Plain char may be signed, and a byte such as 0xD0 would then be negative and pass the
  // comparison; the cast prevents that.
  for (char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_NE(ascii.find("&#1050;"), std::string::npos);   // К
  EXPECT_NE(ascii.find("&#128512;"), std::string::npos); // 😀 as one reference
  // U+0904 is 2308 in decimal. Matching the quotes on both sides shows that the reference and the
  // "x" make up the whole value, with no byte of the three-byte sequence left over or swallowed.
  EXPECT_NE(ascii.find("=\"&#2308;x\""), std::string::npos) << ascii;
  std::string utf8 = Save(t, Format::kXmlUtf8);
  EXPECT_NE(utf8.find("Кириллица"), std::string::npos);
  // rfind with position 0 can match only at the start, so this tests that the file begins with the
  // declaration.
  EXPECT_EQ(utf8.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
}

// The converted text still declares encoding="UTF-8" although its units are now sixteen bits wide,
// so the char16_t overload must go by its unit type and not by the declaration. The size passed is
// in units, not bytes.
TEST(PacketRoundTrip, Utf16TextReadsLikeItsUtf8Bytes) {
  Table original;
  Fill(original);
  std::string saved = Save(original, Format::kXmlUtf8);
  std::u16string text = platform::Utf8ToUtf16(saved);
  Table back;
  ReadXmlPacket(text.data(), text.size(), back);
  ExpectSameTables(original, back);
}

// The first two patterns are quiet NaNs of either sign; the other two have the quiet bit clear and
// a payload in the mantissa. They are copied in with memcpy because no arithmetic expression
// yields a chosen NaN pattern dependably.
TEST(PacketRoundTrip, NansKeepTheirBitsInEveryFormat) {
  const uint64_t kNans[] = {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull,
                            0xFFF5F2AD02FF0A0Dull};
  Table t;
  t.fields.push_back(Def("x", FieldType::kDouble));
  t.SetLogChanges(false);
  for (uint64_t bits : kNans) {
    double d;
    std::memcpy(&d, &bits, 8);
    t.BeginAppend();
    t.SetDouble(0, d);
    t.Post();
  }
  for (Format f : {Format::kBinary, Format::kXml, Format::kXmlUtf8}) {
    std::string saved = Save(t, f);
    Table back;
    if (f == Format::kBinary) {
      ReadBinaryPacket(saved.data(), saved.size(), back);
    } else {
      ReadXmlPacket(saved.data(), saved.size(), back);
    }
    // A NaN is unequal even to itself, so only the stored bits can be compared.
    for (size_t r = 0; r < std::size(kNans); ++r) EXPECT_EQ(back.Row(r)[0].bits, kNans[r]) << r;
  }
  EXPECT_NE(Save(t, Format::kXml).find("x=\"nan\"/>"), std::string::npos);
  // A bare "nan" has no room for a payload, so such a value is written with its full sixteen hex
  // digits, which is what lets the bits return.
  EXPECT_NE(Save(t, Format::kXml).find("x=\"nan(0xfff5f2ad02ff0a0d)\""), std::string::npos);
}

}  // namespace
}  // namespace tolvane::dataset::engine

namespace tolvane::dataset::engine {
namespace {

// Picks the reader that matches the format and lets an EngineError pass through, so callers can
// wrap it in their own checks for refused packets.
Table ReadBack(const std::string& saved, Format format) {
  Table back;
  if (format == Format::kBinary) {
    ReadBinaryPacket(saved.data(), saved.size(), back);
  } else {
    ReadXmlPacket(saved.data(), saved.size(), back);
  }
  return back;
}

// A table whose only text is one empty value stores no bytes at all, so every view of a
// value has a null base; each writer must still copy such a view as nothing.
TEST(PacketRoundTrip, AnEmptyValueInATableWithoutStoredBytes) {
  const std::string packet =
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"c\" fieldtype=\"string\"/>"
      "</FIELDS>"
      "</METADATA><ROWDATA><ROW c=\"\"/></ROWDATA></DATAPACKET>";
  Table original;
  ReadXmlPacket(packet.data(), packet.size(), original);
  // These two checks establish the case under test: the store is empty, yet the value is present.
  // If the reader took c="" for a null, the loop below would pass without testing an empty value.
  ASSERT_EQ(original.ByteCount(), 0u);
  ASSERT_TRUE(original.Row(0)[0].present);
  for (Format format : {Format::kBinary, Format::kXml, Format::kXmlUtf8}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::string saved = Save(original, format);
    Table back;
    if (format == Format::kBinary) {
      ReadBinaryPacket(saved.data(), saved.size(), back);
    } else {
      ReadXmlPacket(saved.data(), saved.size(), back);
    }
    ExpectSameTables(original, back);
  }
}

// A field's name is an attribute value in its FIELD element but an attribute name in each ROW, so
// blanks, quotes, '=' and '<' have to be escaped there too, or they would end the name early.
TEST(PacketRoundTrip, NamesThatAreNotXmlNamesAndTablesWithoutFields) {
  Table named;
  named.packet_version = "2.0";  // what the XML writer gives a table without one
  named.fields.push_back(Def("имя", FieldType::kString));
  named.fields.push_back(Def("two words=\"x\"<&>", FieldType::kInt32));
  named.fields.back().extra.push_back({Str("ключ с пробелом"), Str("значение")});
  named.params.push_back({Str("параметр"), Str("1")});
  named.SetLogChanges(false);
  named.BeginAppend();
  named.SetText(0, "значение");
  named.SetInt(1, 5);
  named.Post();
  Table empty;  // rows, but no fields
  empty.packet_version = "2.0";
  empty.SetLogChanges(false);
  // These rows have no cells, so the row count and row states are all that can be lost.
  // ExpectSameTables checks both outside its loop over the fields.
  for (int i = 0; i < 3; ++i) {
    empty.BeginAppend();
    empty.Post();
  }
  for (Table* t : {&named, &empty}) {
    for (Format f : {Format::kBinary, Format::kXml, Format::kXmlUtf8}) {
      SCOPED_TRACE(static_cast<int>(f));
      std::string saved = Save(*t, f);
      Table back = ReadBack(saved, f);
      ExpectSameTables(*t, back);
    }
  }
  // In the ASCII format the names are references, and the file stays ASCII.
  std::string ascii = Save(named, Format::kXml);
  EXPECT_NE(ascii.find("<ROW &#1080;&#1084;&#1103;=\""), std::string::npos) << ascii;
  for (char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
}

// Each case damages one thing in a valid table of two fields, "a" (i4) and "b" (string). The save
// stands outside the try block: the binary writer is expected to write the bad definition, and the
// reader to refuse it.
TEST(PacketRoundTrip, BinaryDefinitionsTheXmlFormatCannotCarryAreRefused) {
  struct Case {
    const char* desc;
    void (*spoil)(Table&);
    const char* message;
  } const kCases[] = {
      {"an empty name", [](Table& t) { t.fields[0].name.clear(); }, "a field without a name"},
      {"a repeated name", [](Table& t) { t.fields[1].name = "a"; }, "field 'a' defined twice"},
      {"the row state's name", [](Table& t) { t.fields[1].name = "RowState"; },
       "the field name 'RowState', which rows use for their state"},
      {"a negative width", [](Table& t) { t.fields[0].width = -1; },
       "field 'a' with a negative WIDTH"},
      {"an autoincrement flag without its SUBTYPE", [](Table& t) { t.fields[0].autoinc = true; },
       "field 'a' whose autoincrement flag disagrees with its type and SUBTYPE"},
      {"a text kind without SUBTYPE Text", [](Table& t) { t.fields[1].type = FieldType::kText; },
       "field 'b' whose text or binary kind disagrees with its SUBTYPE"},
      {"an extra attribute named like a known one",
       [](Table& t) { t.fields[0].extra.push_back({Str("WIDTH"), Str("3")}); },
       "field 'a' with an attribute that a FIELD element cannot carry"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    Table t;
    t.fields.push_back(Def("a", FieldType::kInt32));
    t.fields.push_back(Def("b", FieldType::kString));
    c.spoil(t);
    std::string saved = Save(t, Format::kBinary);
    try {
      ReadBack(saved, Format::kBinary);
      ADD_FAILURE() << "read";
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The XML reader asks the same question of the definitions it can meet.
  const std::string xml =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"RowState\" fieldtype=\"i4\"/>"
      "</FIELDS></METADATA></DATAPACKET>";
  Table t;
  try {
    ReadXmlPacket(xml.data(), xml.size(), t);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    // The position is that of the FIELD tag: <DATAPACKET> takes 12 bytes, <METADATA> 10 and
    // <FIELDS> 8, which makes 30.
    EXPECT_STREQ(e.what(), "Data packet: the field name 'RowState', which rows use for their "
                           "state at byte 30");
  }
}

TEST(PacketRoundTrip, TextThatIsNotUtf8IsRefusedInEveryFormat) {
  Table t;
  t.fields.push_back(Def("s", FieldType::kString));
  // 0xC3 opens a two-byte sequence, but '(' is not a continuation byte. Neither table row nor
  // value is needed, as the name alone must be refused.
  t.fields.push_back(Def("\xC3(", FieldType::kInt32));  // a broken name
  for (Format f : {Format::kBinary, Format::kXmlUtf8}) {
    std::string saved = Save(t, f);
    EXPECT_THROW(ReadBack(saved, f), EngineError);
  }
  Table v;
  v.fields.push_back(Def("s", FieldType::kString));
  v.SetLogChanges(false);
  v.BeginAppend();
  v.SetText(0, "x");
  v.Post();
  std::string saved = Save(v, Format::kBinary);
  // The search starts twenty bytes before the end, where the single value lies, so an earlier "x"
  // in the packet is not hit by mistake.
  saved[saved.find("x", saved.size() - 20)] = '\xFF';  // the value's byte, then re-sealed
  // The checksum covers everything but the last eight bytes and is stored in the last four, lowest
  // byte first: 0x11223344 would become 44 33 22 11. Without this step the changed byte would also
  // break the checksum, and the text check might not be reached.
  uint32_t crc = Crc32c(0, saved.data(), saved.size() - 8);
  for (int i = 0; i < 4; ++i) saved[saved.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  try {
    ReadBack(saved, Format::kBinary);
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_NE(std::string(e.what()).find("row 1, field 's': the text is not valid UTF-8"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tolvane::dataset::engine
