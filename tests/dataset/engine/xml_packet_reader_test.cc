// The XML packet reader: what it accepts (the marks template, row states, references,
// encodings) and every bad packet with the message that names what and where.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dataset/engine/xml_packet_reader.h"
#include "engine_test_util.h"
#include "platform/code_pages.h"

namespace tolvane::dataset::engine {
namespace {

using testing::S;

// Ends after METADATA, so a test can add its own ROWDATA. The field order sets the column numbers
// used below, from id at 0 to small at 6. descr and lonlatarr share the type bin.hex, and SUBTYPE
// alone makes one text and the other binary. It is pure ASCII, so its length is the same in bytes
// and in characters, which the expected error positions rely on.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<DATAPACKET Version=\"2.0\">   <METADATA>           <FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
    "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"255\"/>"
    "<FIELD attrname=\"descr\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
    "<FIELD attrname=\"lonlatarr\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
    "<FIELD attrname=\"lonL\" fieldtype=\"r8\"/>"
    "<FIELD attrname=\"visible\" fieldtype=\"boolean\"/>"
    "<FIELD attrname=\"small\" fieldtype=\"i2\"/>"
    "</FIELDS>           <PARAMS AUTOINCVALUE=\"7\"/>   </METADATA>";

// The rows begin nine characters after the head, the length of <ROWDATA>. Expected positions below
// are built on that, so blanks added here would shift them.
std::string Packet(const std::string& rows) {
  return std::string(kHead) + "<ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

Table Read(const std::string& packet) {
  Table t;
  ReadXmlPacket(packet.data(), packet.size(), t);
  return t;
}

TEST(XmlPacketReader, ReadsTheMarksTemplateWithItsFieldsAndCounter) {
  // The blanks between the elements, here and inside the head, must be skipped without being taken
  // for content.
  Table t = Read(std::string(kHead) + "   <ROWDATA/></DATAPACKET>");
  ASSERT_EQ(t.FieldCount(), 7u);
  EXPECT_EQ(S(t.fields[0].name), "id");
  EXPECT_TRUE(t.fields[0].readonly);
  EXPECT_TRUE(t.fields[0].autoinc);
  EXPECT_EQ(t.fields[1].width, 255);
  EXPECT_EQ(t.fields[2].type, FieldType::kText);
  EXPECT_EQ(t.fields[3].type, FieldType::kBinary);
  EXPECT_EQ(t.fields[6].type, FieldType::kInt16);
  // The counter comes from the AUTOINCVALUE parameter even though there is no row yet.
  EXPECT_EQ(t.autoinc_next, 7);
  EXPECT_EQ(t.RowCount(), 0u);
}

// The first row gives each field a value to convert, the second uses single quotes and a separate
// end tag, and the third has no attributes at all.
TEST(XmlPacketReader, ConvertsRowValuesAndToleratesRowState) {
  Table t = Read(Packet(
      "<ROW RowState=\"4\" id=\"3\" name=\"a &amp; b &#1046;&#x4E2D;\" descr=\"l1&#13;&#10;l2\" "
      "lonlatarr=\"AAEC/w==\" lonL=\"-37.5e1\" visible=\"True\" small=\"-32768\"/>\n"
      "<ROW name='single' visible=\"FALSE\"></ROW><ROW/>"));
  ASSERT_EQ(t.RowCount(), 3u);
  const Cell* r = t.Row(0);
  // RowState is not a field of the packet. The reader stores its number as the state of the row
  // instead of refusing an unknown attribute.
  EXPECT_EQ(t.RowState(0), 4);
  EXPECT_EQ(static_cast<int64_t>(r[0].bits), 3);
  EXPECT_EQ(t.Bytes(r[1]), "a & b Ж中");
  // The line break was written as references. That is how it stays CR LF, where standard XML would
  // turn raw breaks in an attribute into spaces.
  EXPECT_EQ(t.Bytes(r[2]), "l1\r\nl2");
  EXPECT_EQ(t.Bytes(r[3]), std::string("\x00\x01\x02\xff", 4));
  double d;
  std::memcpy(&d, &r[4].bits, 8);
  EXPECT_EQ(d, -375.0);
  EXPECT_EQ(r[5].bits, 1u);
  EXPECT_EQ(static_cast<int64_t>(r[6].bits), -32768);
  EXPECT_EQ(t.Bytes(t.Row(1)[1]), "single");
  EXPECT_EQ(t.Row(1)[5].bits, 0u);
  // A field whose attribute is missing from the row is null, not zero or empty.
  EXPECT_FALSE(t.Row(1)[0].present);
  EXPECT_FALSE(t.Row(2)[1].present);
}

// Attributes normally come in field order; here they come reversed and in capitals, so the reader
// cannot rely on the order and must look the names up.
TEST(XmlPacketReader, RowAttributesFindTheirFieldsInAnyOrderAndLetterCase) {
  Table t = Read(Packet("<ROW small=\"1\" NAME=\"n\" ID=\"9\"/>"));
  EXPECT_EQ(static_cast<int64_t>(t.Row(0)[0].bits), 9);
  EXPECT_EQ(t.Bytes(t.Row(0)[1]), "n");
  EXPECT_EQ(static_cast<int64_t>(t.Row(0)[6].bits), 1);
}

TEST(XmlPacketReader, RecognisesTheTextEncodings) {
  const std::string utf8 = Packet("<ROW name=\"Ёж\"/>");
  std::u16string text = platform::Utf8ToUtf16(utf8);
  // The two UTF-16 forms start with their byte order marks and are then filled unit by unit:
  // U+0401 becomes 01 04 in the first and 04 01 in the second. Their declaration still says UTF-8,
  // so the mark has to decide.
  std::string le("\xFF\xFE", 2), be("\xFE\xFF", 2);
  for (char16_t c : text) {
    le.push_back(static_cast<char>(c & 0xFF));
    le.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c & 0xFF));
  }
  std::string cp1251 = Packet("<ROW name=\"\xC0\xE1\"/>");  // "Аб" in windows-1251
  // The two name bytes are not valid UTF-8, so the packet loads only if the declared name is
  // followed. find hits the declaration first, and 5 is the length of "UTF-8".
  cp1251.replace(cp1251.find("UTF-8"), 5, "windows-1251");
  struct Case {
    const char* desc;
    std::string bytes;
    const char* name;
  } const kCases[] = {
      {"UTF-8", utf8, "Ёж"},
      {"UTF-8 with its byte order mark", "\xEF\xBB\xBF" + utf8, "Ёж"},
      {"UTF-16 LE", le, "Ёж"},
      {"UTF-16 BE", be, "Ёж"},
      {"declared windows-1251", cp1251, "Аб"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    Table t = Read(c.bytes);
    ASSERT_EQ(t.RowCount(), 1u);
    EXPECT_EQ(t.Bytes(t.Row(0)[1]), c.name);
  }
}

// Positions count from the start of the input and point at the cause, not at the place where
// reading stopped. In the bad integer case, 9 skips <ROWDATA>, 13 the first row and 9 the text up
// to the value, so x1 itself is named. Row numbers in messages start at 1.
TEST(XmlPacketReader, BadPacketsNameWhatAndWhere) {
  const std::string head(kHead);
  struct Case {
    const char* desc;
    std::string packet;
    std::string message;
  } const kCases[] = {
      {"not XML", "hello", "Data packet: not XML (expected '<') at byte 0"},
      {"empty", "", "Data packet: no DATAPACKET element (the input is empty) at byte 0"},
      {"another root", "<?xml version=\"1.0\"?><root/>",
       "Data packet: expected <DATAPACKET>, found <root> at byte 21"},
      {"unclosed ROWDATA", head + "<ROWDATA><ROW id=\"1\"/>",
       "Data packet: unclosed element <ROWDATA> (the input ends) at byte " +
           std::to_string(head.size())},
      {"unclosed tag", head + "<ROWDATA><ROW id=\"1\"",
       "Data packet: unterminated tag <ROW> (row 1) at byte " + std::to_string(head.size() + 9)},
      {"unterminated value", head + "<ROWDATA><ROW name=\"abc/></ROWDATA></DATAPACKET>",
       "Data packet: unterminated value of attribute 'name' in ROW 1 at byte " +
           std::to_string(head.size() + 14)},
      {"'<' in a value", head + "<ROWDATA><ROW name=\"abc/><ROW id=\"1\"/></ROWDATA></DATAPACKET>",
       "Data packet: '<' in the value of attribute 'name' in ROW 1 at byte " +
           std::to_string(head.size() + 25)},
      {"mismatched end tag", head + "<ROWDATA></ROWS></DATAPACKET>",
       "Data packet: end tag </ROWS> does not match <ROWDATA> at byte " +
           std::to_string(head.size() + 9)},
      {"integer that is not one", Packet("<ROW id=\"1\"/><ROW id=\"x1\"/>"),
       "Data packet: ROW 2, field 'id' (i4): 'x1' is not a valid value at byte " +
           std::to_string(head.size() + 9 + 13 + 9)},
      {"i2 out of range", Packet("<ROW small=\"32768\"/>"),
       "Data packet: ROW 1, field 'small' (i2): '32768' is not a valid value"},
      {"i4 out of range", Packet("<ROW id=\"2147483648\"/>"),
       "Data packet: ROW 1, field 'id' (i4): '2147483648' is not a valid value"},
      {"comma decimal", Packet("<ROW lonL=\"1,5\"/>"),
       "Data packet: ROW 1, field 'lonL' (r8): '1,5' is not a valid value"},
      {"boolean", Packet("<ROW visible=\"yes\"/>"),
       "Data packet: ROW 1, field 'visible' (boolean): 'yes' is not a valid value"},
      {"Base64", Packet("<ROW lonlatarr=\"AA*A\"/>"),
       "Data packet: ROW 1, field 'lonlatarr' (bin.hex): 'AA*A' is not a valid value"},
      {"value for no field", Packet("<ROW colour=\"red\"/>"),
       "Data packet: ROW 1 has a value for 'colour', which is not a field"},
      {"field given twice", Packet("<ROW name=\"a\" name=\"b\"/>"),
       "Data packet: ROW 1 gives field 'name' twice"},
      {"unknown entity", Packet("<ROW name=\"&nbsp;\"/>"), "Data packet: unknown entity '&nbsp;'"},
      {"bare ampersand", Packet("<ROW name=\"a & b\"/>"), "Data packet: '&' without a reference"},
      {"reference beyond U+10FFFF", Packet("<ROW name=\"&#x110000;\"/>"),
       "Data packet: a character reference beyond U+10FFFF"},
      {"empty reference", Packet("<ROW name=\"&#x;\"/>"),
       "Data packet: an empty character reference"},
      {"malformed reference", Packet("<ROW name=\"&#1a;\"/>"),
       "Data packet: a malformed character reference"},
      {"reference to a surrogate", Packet("<ROW name=\"&#xDFFF;\"/>"),
       "Data packet: a character reference to a surrogate"},
      {"unknown field type",
       "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"d\" fieldtype=\"date\"/></FIELDS>"
       "</METADATA></DATAPACKET>",
       "Data packet: unknown field type 'date' of field 'd' at byte 30"},
      {"field without a name",
       "<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>",
       "Data packet: FIELD without attrname at byte 30"},
      {"rows before metadata", "<DATAPACKET><ROWDATA/><METADATA/></DATAPACKET>",
       "Data packet: ROWDATA before METADATA at byte 12"},
      {"unquoted value", Packet("<ROW id=1/>"),
       "Data packet: attribute 'id' in ROW 1 has no quoted value"},
      {"text between rows", Packet("<ROW/>junk"), "Data packet: text in <ROWDATA>"},
      {"content after the packet", Packet("") + "<DATAPACKET/>",
       "Data packet: content after </DATAPACKET>"},
      {"unterminated comment", "<!-- <DATAPACKET/>", "Data packet: unterminated comment at byte 0"},
      {"invalid UTF-8", Packet("<ROW name=\"\xC3\x28\"/>"),
       "Data packet: ROW 1, field 'name': the text is not valid UTF-8"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-klingon\"?><DATAPACKET/>",
       "Data packet: the declared encoding 'x-klingon' cannot be read"},
      // Document text in a message: cut to a readable length, control characters escaped.
      {"a long name", Packet("<ROW " + std::string(100000, 'c') + "=\"red\"/>"),
       "Data packet: ROW 1 has a value for '" + std::string(200, 'c') +
           "...', which is not a field"},
      {"a value with control characters", Packet("<ROW id=\"1\t\x01\"/>"),
       "Data packet: ROW 1, field 'id' (i4): '1\\t\\x01' is not a valid value"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    Table t;
    try {
      ReadXmlPacket(c.packet.data(), c.packet.size(), t);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.Status(), kTvDsPacketError);
      // Compares just the beginning of the message, since many cases leave out the position that
      // follows it. The full text is printed on a mismatch.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

// 1114111 is 0x10FFFF in decimal, so both notations must give the same four bytes. The next value
// up, 0x110000, is among the refused references above.
TEST(XmlPacketReader, TheLastCodePointIsAReferenceThatLoads) {
  Table t = Read(Packet("<ROW name=\"&#x10FFFF;&#1114111;\"/>"));
  EXPECT_EQ(t.Bytes(t.Row(0)[1]), "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF");
}

TEST(XmlPacketReader, AFailedLoadLeavesThePreviousTable) {
  Table t = Read(Packet("<ROW id=\"1\"/>"));
  // The first row is good and the second fails, so the reader has already converted data when it
  // throws. The old row with id 1 must remain, not the new one with id 2.
  const std::string bad = Packet("<ROW id=\"2\"/><ROW id=\"zz\"/>");
  EXPECT_THROW(ReadXmlPacket(bad.data(), bad.size(), t), EngineError);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Row(0)[0].bits, 1u);
}

TEST(XmlPacketReader, Utf16ErrorsCountCharacters) {
  std::u16string text = u"<DATAPACKET><METADATA></METADATA><ROWDATA>";
  Table t;
  try {
    ReadXmlPacket(text.data(), text.size(), t);
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    // The message names the tag that was left open: <DATAPACKET> has 12 characters, <METADATA> 10
    // and </METADATA> 11, so <ROWDATA> starts at 33. Counting bytes would give 66.
    EXPECT_STREQ(e.what(), "Data packet: unclosed element <ROWDATA> (the input ends) at character 33");
  }
}

// The UTF-16 reader narrows text to the same UTF-8 bytes the UTF-8 reader keeps: runs of
// ASCII longer than the vector widths, characters beyond ASCII between and after them,
// references at both ends of a run, and names found with and without the field order.
TEST(XmlPacketReader, Utf16TextReadsAsItsUtf8Bytes) {
  // Seventy is no multiple of 8, 16, 32 or 64, so a block-wise loop always has a remainder to
  // handle at the end of the run.
  const std::string run(70, 'a');
  struct Case {
    const char* desc;
    std::string rows;
    std::string name;  // the first row's name
  } const kCases[] = {
      {"a long run, then Cyrillic", "<ROW name=\"" + run + "Ж" + run + "\"/>", run + "Ж" + run},
      {"references around a run",
       "<ROW name=\"&lt;" + run + "&#13;&#10;" + run + "&amp;\"/>", "<" + run + "\r\n" + run + "&"},
      {"a surrogate pair after a run", "<ROW name=\"" + run + "\U0001F600x\"/>",
       run + "\U0001F600x"},
      {"CJK with short ASCII gaps", "<ROW name=\"北京 ab 公園 abcdefgh 中 abcdefg\"/>",
       "北京 ab 公園 abcdefgh 中 abcdefg"},
      {"ASCII after two-byte characters", "<ROW name=\"ÀÉ" + run + "é\"/>", "ÀÉ" + run + "é"},
      {"names out of order and in other letter case",
       "<ROW descr=\"d\" NAME=\"n\" id=\"4\"/><ROW id=\"5\" name=\"m\"/>", "n"},
      {"blanks around the equals sign", "<ROW id = \"1\"\tname\t=\t'q' descr\n=\"r\"/>", "q"},
      {"a value that is a whole reference", "<ROW name=\"&#x4E2D;\" descr=\"&quot;\"/>", "中"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    const std::string utf8 = Packet(c.rows);
    const std::u16string utf16 = platform::Utf8ToUtf16(utf8);
    // The same packet is read once as UTF-8 and once as UTF-16, and the first reading serves as
    // the reference for the second.
    Table narrow = Read(utf8), wide;
    ReadXmlPacket(utf16.data(), utf16.size(), wide);
    ASSERT_GE(wide.RowCount(), 1u);
    EXPECT_EQ(wide.Bytes(wide.Row(0)[1]), c.name);
    // The name check covers one cell of the first row. Comparing the saved bytes extends it to the
    // other fields, the further rows and the definitions.
    EXPECT_EQ(Save(wide, testing::Format::kBinary), Save(narrow, testing::Format::kBinary));
  }
}

TEST(XmlPacketReader, Utf16ValueErrorsCountCharacters) {
  // Counts up to the end of <ROWDATA>, unlike the head of the earlier error test, so it is both
  // the place of insertion and the position of the first ROW tag.
  const size_t head = std::string(kHead).size() + std::string("<ROWDATA>").size();
  const std::u16string run(40, u'a');
  struct Case {
    const char* desc;
    // Kept in UTF-16 because a lone surrogate has no valid UTF-8 form and could not pass through
    // the conversion below. The rows are inserted afterwards for the same reason.
    std::u16string rows;
    std::string message;
  } const kCases[] = {
      {"a lone low surrogate after a run", u"<ROW name=\"" + run + u"\xDC00\"/>",
       "a lone surrogate in UTF-16 text at character " + std::to_string(head + 11 + 40)},
      {"a high surrogate without its pair", u"<ROW descr=\"x&amp;" + run + u"\xD800y\"/>",
       "a lone surrogate in UTF-16 text at character " + std::to_string(head + 12 + 6 + 40)},
      {"'<' after a reference", u"<ROW name=\"&lt;" + run + u"<\"/>",
       "'<' in the value of attribute 'name' in ROW 1 at character " +
           std::to_string(head + 11 + 4 + 40)},
      {"'<' and no closing quote", u"<ROW name=\"" + run + u"<",
       "unterminated value of attribute 'name' in ROW 1 at character " + std::to_string(head + 5)},
      {"a name that only starts like a field", u"<ROW names=\"x\"/>",
       "ROW 1 has a value for 'names', which is not a field"},
  };
  // The expected positions add up the text before the fault: 11 characters for <ROW name=" plus
  // the run of 40, with references counted at their written length, so &lt; adds 4. A '<' is
  // reported as such only if a closing quote follows somewhere; without one the value is
  // unterminated, and its attribute is named.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    const std::string packet = Packet("");
    std::u16string text = platform::Utf8ToUtf16(packet);
    text.insert(head, c.rows);
    Table t;
    try {
      ReadXmlPacket(text.data(), text.size(), t);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      // Thirteen is the length of the "Data packet: " prefix, which the cases leave out.
      EXPECT_EQ(std::string(e.what()).substr(0, 13 + c.message.size()), "Data packet: " + c.message);
    }
  }
}

}  // namespace
}  // namespace tolvane::dataset::engine

namespace tolvane::dataset::engine {
namespace {

// Damages a good packet in one place per round, 4000 times. A damaged packet may still load, and
// then nothing more is checked; if it does not, the reader must throw an EngineError, as another
// exception would fail the test.
TEST(XmlPacketReader, MutatedPacketsNeverCrash) {
  const std::string packet = Packet(
      "<ROW id=\"3\" name=\"a &amp; b &#1046;\" descr=\"x\" lonlatarr=\"AAEC/w==\" lonL=\"1.5\" "
      "visible=\"True\" small=\"2\"/><ROW/>");
  // The fixed seed makes the rounds repeatable, and the unsigned arithmetic wraps by definition.
  // The first round gives 1873839200, whose remainder by three is 2, so it cuts the packet short.
  uint32_t seed = 99;
  // Characters with a meaning in markup, plus a lone tail byte and a lone lead byte of UTF-8. The
  // index below uses sizeof minus one to leave out the closing zero.
  const char kNasty[] = "<>&\"'/=;# \x80\xC3";
  for (int round = 0; round < 4000; ++round) {
    seed = seed * 1103515245u + 12345u;
    std::string bytes = packet;
    size_t at = (seed >> 8) % bytes.size();
    switch (seed % 3) {
      case 0: bytes[at] = kNasty[(seed >> 4) % (sizeof kNasty - 1)]; break;
      // Removes one to eight bytes; near the end erase stops at the last byte by itself.
      case 1: bytes.erase(at, 1 + (seed >> 20) % 8); break;
      default: bytes.resize(at); break;
    }
    Table t;
    try {
      ReadXmlPacket(bytes.data(), bytes.size(), t);
    } catch (const EngineError& e) {
      // The table was new, so a failed load must leave it without fields, even if the definitions
      // had been read before the fault was met.
      EXPECT_EQ(t.FieldCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace tolvane::dataset::engine
