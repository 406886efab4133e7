// The well-formedness level of the tokenizer (WellFormed): each rule with the error it
// gives and a twin that passes, the tokens it changes (normalised values, defaults, entity
// content, skipped entities), and the same inputs with the setting off, which keep the
// plain strict behaviour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/code_pages.h"
#include "platform/stream.h"
#include "token_dump.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/reader/xml_reader.h"

namespace TOLVANE_NAMESPACE::xml {
namespace {

using testing::ReadAll;
using Lines = std::vector<std::string>;

// What one read gave. The lines hold the tokens delivered up to the end or up to the error, so a
// failed read can still have lines. The error itself is not among them, and the position stays 0,
// 0 unless there was one.
struct Result {
  Lines lines;
  std::string error;  // empty when the document was read
  int64_t line = 0;
  int64_t column = 0;
};

// Runs one document through a fresh reader, so no state passes from one case to the next. The
// expected tokens and positions of the tables below are written for the settings chosen here. With
// with_list an attribute list is attached too, and its contents are added after each finished
// element header.
Result Read(const std::string& xml, bool well_formed, bool with_list = false) {
  XMLReader reader;
  reader.ReaderSettings().SetWellFormed(well_formed);
  reader.ReaderSettings().SetBreakReading(text::XMLBreakReading::kNone);
  reader.ReaderSettings().SetLineBreak(text::XMLLineBreak::kLF);
  XMLReaderTokenList list;
  if (with_list) reader.SetAttributeTokens(&list);
  reader.InitXML_UTF8(xml);
  Result result;
  XMLReaderToken* token = nullptr;
  // The loop ends both at the end of the document and at an error; ParseError() below tells the
  // two apart.
  while (reader.ReadNextToken(token)) {
    result.lines.push_back(testing::Describe(*token));
    // The list is read at the end of the header, in either closing form, because only then does it
    // hold all attributes of the element. The two leading spaces keep list entries apart from
    // attributes that came as tokens of their own.
    if (with_list && (token->token_type == XMLReaderTokenType::kFinishOpenElement ||
                      token->token_type == XMLReaderTokenType::kFinishOpenElementClose)) {
      for (int32_t i = 0; i < list.Count(); ++i) {
        result.lines.push_back("  " + testing::Describe(*list.At(i)));
      }
    }
  }
  if (reader.ParseError()) {
    result.error = reader.ParseError()->Reason();
    result.line = reader.ParseError()->Line();
    result.column = reader.ParseError()->LinePos();
  }
  return result;
}

// One well-formedness rule: a document that breaks it, the exact message and position, and a close
// document that keeps it. The message and position belong to the read with the level on; of the
// plain read only success or failure is recorded.
struct RuleCase {
  const char* desc;
  const char* bad;
  const char* message;
  int64_t line;
  // The column is where the reader stands when it notices the error, which is often after the
  // faulty part. In <r a="1" a="2"/> the second name stands at column 10, but the error is given
  // at 14, the closing quote of its value. The empty document gives column 0.
  int64_t column;
  const char* twin;    // the nearest well-formed document
  // True marks a rule that comes only with the level. False marks input that the plain strict mode
  // refuses as well, though perhaps with another message.
  bool plain_accepts;  // the plain strict mode reads the bad document without an error
};

// An error inside an entity's replacement text is placed at the reference in the document, and the
// message adds one "in the replacement text" part per entity, innermost first. For the unbalanced
// entity e, column 38 is the semicolon of &e;. The twin of the "<" case declares "&#38;#60;",
// which is stored as "&#60;" and so gives a character reference, which a value may hold, whereas
// "&#60;" is stored as a bare "<". An undeclared entity passes when an external subset might
// declare it, unless the document is standalone.
const RuleCase kRules[] = {
    {"empty document", "", "The document has no document element.", 1, 0, "<r/>", true},
    {"comment only", "<!--c-->\n", "The document has no document element.", 2, 0,
     "<!--c--><r/>", true},
    {"text before the root", "x<r/>", "Text cannot occur outside the document element.", 1, 1,
     " <r/>", true},
    {"text after the root", "<r/>x", "Text cannot occur outside the document element.", 1, 5,
     "<r/>\n", true},
    {"second root", "<r/><s/>", "The element \"s\" cannot follow the document element.", 1, 6,
     "<r><s/></r>", true},
    {"CDATA after the root", "<r/><![CDATA[x]]>",
     "A CDATA section cannot occur outside the document element.", 1, 17, "<r><![CDATA[x]]></r>",
     true},
    {"reference after the root", "<r/>&amp;",
     "A reference cannot occur outside the document element.", 1, 5, "<r>&amp;</r>", true},
    {"declaration not at the start", " <?xml version=\"1.0\"?><r/>",
     "The XML declaration can only stand at the very start of the document.", 1, 7,
     "<?xml version=\"1.0\"?><r/>", true},
    {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><r/>",
     "The XML declaration can only stand at the very start of the document.", 1, 27,
     "<?xml version=\"1.0\"?><?xml-model x?><r/>", true},
    {"declaration without version", "<?xml encoding=\"UTF-8\"?><r/>",
     "The XML declaration must begin with the version.", 1, 22,
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", true},
    {"declaration out of order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>",
     "\"encoding\" cannot occur at this place of the XML declaration.", 1, 53,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r/>", true},
    {"version number", "<?xml version=\"2.0\"?><r/>",
     "\"2.0\" is not a valid value of \"version\" in the XML declaration.", 1, 19,
     "<?xml version='1.10'?><r/>", true},
    {"standalone value", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>",
     "\"maybe\" is not a valid value of \"standalone\" in the XML declaration.", 1, 38,
     "<?xml version=\"1.0\" standalone='no'?><r/>", true},
    {"encoding name", "<?xml version=\"1.0\" encoding=\"-x\"?><r/>",
     "\"-x\" is not a valid value of \"encoding\" in the XML declaration.", 1, 33,
     "<?xml version=\"1.0\" encoding=\"x-1\"?><r/>", true},
    {"declaration closed by >", "<?xml version=\"1.0\"><r/>",
     "The character \">\" cannot occur in element header.", 1, 20, "<?xml version=\"1.0\" ?><r/>",
     true},
    {"reserved target", "<?XmL x?><r/>",
     "\"XmL\" is reserved and cannot be a processing instruction target.", 1, 6,
     "<?xml-stylesheet x?><r/>", false},
    {"unfinished processing instruction", "<r><?pi data",
     "The character \"0x0000\" cannot occur in text.", 1, 12, "<r><?pi data?></r>", false},
    {"repeated attribute", "<r a=\"1\" a=\"2\"/>",
     "The attribute \"a\" occurs twice in the element header.", 1, 14, "<r a=\"1\" b=\"2\"/>", true},
    {"attributes without white space", "<r a=\"1\"b=\"2\"/>",
     "White space must separate the attribute \"a\" from the next one.", 1, 9,
     "<r a=\"1\"\tb=\"2\"/>", true},
    {"double hyphen in a comment", "<r><!-- a -- b --></r>",
     "The string \"--\" cannot occur in a comment.", 1, 13, "<r><!-- a - b --></r>", true},
    {"comment ending in --->", "<r><!-- a ---></r>", "The string \"--\" cannot occur in a comment.",
     1, 13, "<r><!-- a - --></r>", true},
    {"lower-case CDATA", "<r><![cdata[x]]></r>", "The character \"<\" cannot occur in text.", 1, 6,
     "<r><![CDATA[x]]></r>", true},
    {"lower-case DOCTYPE", "<!doctype r><r/>", "The character \"<\" cannot occur in text.", 1, 3,
     "<!DOCTYPE r><r/>", true},
    {"DOCTYPE after the root", "<r/><!DOCTYPE r>",
     "The document type declaration cannot occur here.", 1, 13, "<!DOCTYPE r><r/>", true},
    {"DOCTYPE without white space before the id", "<!DOCTYPE r SYSTEM\"x\"><r/>",
     "The character \"\"\" cannot occur in the document type declaration.", 1, 19,
     "<!DOCTYPE r SYSTEM \"x\"><r/>", true},
    {"public id character", "<!DOCTYPE r PUBLIC \"a{b\" \"x\"><r/>",
     "The character \"{\" cannot occur in a public identifier.", 1, 22,
     "<!DOCTYPE r PUBLIC \"a-b\" \"x\"><r/>", true},
    // What the plain reader does not check shows an unprintable character in the text form.
    {"public id TAB", "<!DOCTYPE r PUBLIC \"a\tb\" \"x\"><r/>",
     "The character \"0x0009\" cannot occur in a public identifier.", 1, 22,
     "<!DOCTYPE r PUBLIC \"a b\" \"x\"><r/>", true},
    {"control in a processing instruction", "<r><?pi a\x01?></r>",
     "The character \"0x0001\" cannot occur in text.", 1, 10, "<r><?pi a?></r>", true},
    {"supplementary-plane names", "<a\xF3\xB0\x80\x80/>",
     "\"a\xEF\xBF\xBD\" is not a valid element name.", 1, 3, "<a\xF0\x90\x80\x80/>", false},
    {"markup of an entity not balanced",
     "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</a></r>",
     "There are unclosed elements in the document end. (in the replacement text of the entity "
     "\"e\")",
     1, 38, "<!DOCTYPE r [<!ENTITY e \"<a></a>\">]><r>&e;</r>", false},
    {"entity referring to itself",
     "<!DOCTYPE r [<!ENTITY a \"<x>&b;</x>\"><!ENTITY b \"&a;\">]><r>&a;</r>",
     "The entity \"a\" refers to itself. (in the replacement text of the entity \"b\") (in the "
     "replacement text of the entity \"a\")",
     1, 62, "<!DOCTYPE r [<!ENTITY a \"<x>&b;</x>\"><!ENTITY b \"b\">]><r>&a;</r>", false},
    {"recursion in an attribute value",
     "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r x=\"&a;\"/>",
     "The entity \"a\" refers to itself.", 1, 58,
     "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"b\">]><r x=\"&a;\"/>", false},
    {"< through an entity in an attribute value",
     "<!DOCTYPE r [<!ENTITY e \"&#60;\">]><r a=\"&e;\"/>",
     "The entity \"e\" puts the character \"<\" into an attribute value.", 1, 43,
     "<!DOCTYPE r [<!ENTITY e \"&#38;#60;\">]><r a=\"&e;\"/>", true},
    {"undeclared entity", "<!DOCTYPE r []><r>&u;</r>", "\"&u;\" is not a valid entity.", 1, 21,
     "<!DOCTYPE r SYSTEM \"r.dtd\" []><r>&u;</r>", false},
    {"undeclared entity in a standalone document",
     "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r>&u;</r>",
     "\"&u;\" is not a valid entity.", 1, 71,
     "<?xml version=\"1.0\" standalone=\"no\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r>&u;</r>", false},
    {"external entity in an attribute value",
     "<!DOCTYPE r [<!ENTITY x SYSTEM \"x.xml\">]><r a=\"&x;\"/>",
     "The external entity \"x\" cannot be referenced in an attribute value.", 1, 50,
     "<!DOCTYPE r [<!ENTITY x SYSTEM \"x.xml\">]><r>&x;</r>", false},
    {"unparsed entity in content",
     "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r>&u;</r>",
     "The unparsed entity \"u\" cannot be referenced.", 1, 75,
     "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r a=\"u\"/>",
     false},
    {"character reference to a non-character", "<r>&#xFFFE;</r>",
     "\"&#xFFFE;\" is not a valid entity.", 1, 11, "<r>&#xFFFD;</r>", false},
    {"]]> in text", "<r>a]]>b</r>", "The character \">\" cannot occur in text.", 1, 7,
     "<r>a]]&gt;b</r>", false},
};

// Reads each bad document three times, with the level both without and with an attribute list and
// then with the level off, and its twin once. The trace names the case, since all rules share the
// same checks.
TEST(XMLReaderWellFormedTest, EachRuleWithItsTwin) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.desc);
    // The SAX parser's attached list takes the attributes out of the token record: the
    // message must not change with it.
    for (bool with_list : {false, true}) {
      SCOPED_TRACE(with_list ? "with a list" : "without a list");
      const Result bad = Read(c.bad, true, with_list);
      EXPECT_EQ(bad.error, c.message);
      EXPECT_EQ(bad.line, c.line);
      EXPECT_EQ(bad.column, c.column);
    }
    // The twin shows that the rule does not refuse too much: an error here means that a
    // well-formed neighbour of the bad document is turned away.
    const Result twin = Read(c.twin, true);
    EXPECT_EQ(twin.error, "") << c.twin;
    // The setting is off by default and the plain strict mode keeps its own judgement.
    const Result plain = Read(c.bad, false);
    // Only the presence of an error is compared. The text is printed on failure, because the plain
    // mode may word the same fault differently.
    EXPECT_EQ(plain.error.empty(), c.plain_accepts) << plain.error;
  }
}

// One document with the token lines expected from it in both modes. A read that fails is written
// into the lines as "ERROR " and the reason, so an expected failure needs no field of its own.
struct TokenCase {
  const char* desc;
  const char* xml;
  Lines well_formed;  // the tokens with the level
  Lines plain;        // the same document with the setting off
};

// Raw white space in a value turns into spaces, with CR LF counting as one, while &#9; and &#10;
// keep their characters: "x\ty\r\nz&#9;&#10;" gives "x y z\t\n". NMTOKENS values are also trimmed
// and collapsed, and the missing default d follows the written attributes; f is written and n has
// no default, so neither is added. In the entity case &#38;amp; is stored as &amp; and read as &.
// The end of an entity also ends a text token, hence "z" and "!" apart, where the plain mode gives
// one text.
const TokenCase kTokenCases[] = {
    {"CDATA normalisation of attribute values",
     "<r a=\"x\ty\r\nz&#9;&#10;\"/>",
     {"OpenElement r", "Attribute a [x y z\t\n]", "FinishOpenElementClose r"},
     {"OpenElement r", "Attribute a [x\ty\nz\t\n]", "FinishOpenElementClose r"}},
    {"tokenised types collapse, defaults are added",
     "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED d CDATA \"d v\" f CDATA #FIXED \"fx\" "
     "n CDATA #IMPLIED>]><r t=\"  a \n b \" f=\"fx\"/>",
     {"DocType [r [<!ATTLIST r t NMTOKENS #IMPLIED d CDATA \"d v\" f CDATA #FIXED \"fx\" n "
      "CDATA #IMPLIED>]]",
      "OpenElement r", "Attribute t [a b]", "Attribute f [fx]", "Attribute d [d v]",
      "FinishOpenElementClose r"},
     {"DocType [r [<!ATTLIST r t NMTOKENS #IMPLIED d CDATA \"d v\" f CDATA #FIXED \"fx\" n "
      "CDATA #IMPLIED>]]",
      "OpenElement r", "Attribute t [  a \n b ]", "Attribute f [fx]", "FinishOpenElementClose r"}},
    {"entity replacement text parsed as content",
     "<!DOCTYPE r [<!ENTITY f \"z\"><!ENTITY e \"x<b a='&#38;amp;'>y</b>&f;\">]><r>&e;!</r>",
     {"DocType [r [<!ENTITY f \"z\"><!ENTITY e \"x<b a='&#38;amp;'>y</b>&f;\">]]", "OpenElement r",
      "FinishOpenElement r", "Text [x]", "OpenElement b", "Attribute a [&]", "FinishOpenElement b",
      "Text [y]", "CloseElement b", "Text [z]", "Text [!]", "CloseElement r"},
     {"DocType [r [<!ENTITY f \"z\"><!ENTITY e \"x<b a='&#38;amp;'>y</b>&f;\">]]", "OpenElement r",
      "FinishOpenElement r", "Text [x<b a='&amp;'>y</b>z!]", "CloseElement r"}},
    {"an external entity is skipped, an attribute's entity expanded",
     "<!DOCTYPE r [<!ENTITY x SYSTEM \"/dev/null\"><!ENTITY v \"1\t2\">]><r a=\"&v;\">(&x;)</r>",
     {"DocType [r [<!ENTITY x SYSTEM \"/dev/null\"><!ENTITY v \"1\t2\">]]", "OpenElement r",
      "Attribute a [1 2]", "FinishOpenElement r", "Text [(]", "EntityReference x", "Text [)]",
      "CloseElement r"},
     {"ERROR \"x\" entity value must be enclosed in quotes."}},
    {"processing instruction data and line breaks",
     "<r><?pi   a\r\nb ?><!--c\r\nd--><![CDATA[e\r\nf]]></r>",
     {"OpenElement r", "FinishOpenElement r", "ProcessingInstruction pi [a\nb ]", "Comment [c\nd]",
      "CData [e\nf]", "CloseElement r"},
     {"OpenElement r", "FinishOpenElement r", "ProcessingInstruction pi [  a\r\nb ]",
      "Comment [c\r\nd]", "CData [e\r\nf]", "CloseElement r"}},
};

TEST(XMLReaderWellFormedTest, RepeatedNamesInWideTags) {
  // Past the few dozen names the quick filter can tell apart, names are checked through a
  // set; the repeat is found wherever it stands, with and without an attribute list, and
  // the next tag starts afresh.
  auto tag = [](int count, int repeat_of) {
    std::string xml = "<e";
    // The names n0, n1 and so on are distinct by construction, so the only repeat a tag can have
    // is the one added below.
    for (int i = 0; i < count; ++i) xml += " n" + std::to_string(i) + "='v'";
    // The repeat is added behind all the distinct names, so every one of them has been recorded
    // when it is met. With count 65 and repeat_of 64 the tag has 66 attributes, and n64 occurs as
    // the last two.
    if (repeat_of >= 0) xml += " n" + std::to_string(repeat_of) + "='again'";
    return xml + "/>";
  };
  struct Case {
    const char* desc;
    int count;
    int repeat_of;  // -1: no repeat
  } const kCases[] = {
      {"wide, distinct", 3000, -1},
      {"wide, repeat of the first", 3000, 0},
      {"wide, repeat of one past the filter", 3000, 100},
      {"wide, repeat of the last", 3000, 2999},
      {"just wide enough", 65, 64},
  };
  for (const Case& c : kCases) {
    for (bool with_list : {false, true}) {
      SCOPED_TRACE(std::string(c.desc) + (with_list ? ", with a list" : ""));
      // The second tag uses the same names again without a repeat. In the distinct case it would
      // fail if names of the first tag were still remembered; in the other cases the error already
      // comes from the first tag.
      const Result r = Read("<r>" + tag(c.count, c.repeat_of) + tag(c.count, -1) + "</r>",
                            true, with_list);
      if (c.repeat_of < 0) {
        EXPECT_EQ(r.error, "");
      } else {
        EXPECT_EQ(r.error, "The attribute \"n" + std::to_string(c.repeat_of) +
                               "\" occurs twice in the element header.");
      }
    }
  }
}

// Reads each document with the level on and off and compares the complete token sequence, so a
// missing, extra or split token fails as well as a changed value.
TEST(XMLReaderWellFormedTest, TokensWithTheLevelAndWithoutIt) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(c.desc);
    Result on = Read(c.xml, true);
    // With the level on, the error goes behind the tokens read before it, so an unexpected failure
    // shows how far the reader came.
    if (!on.error.empty()) on.lines.push_back("ERROR " + on.error);
    EXPECT_EQ(on.lines, c.well_formed);
    Result off = Read(c.xml, false);
    // With the level off, the error replaces the tokens. The external entity case therefore
    // expects a single ERROR line, whatever was read before it.
    if (!off.error.empty()) off.lines = {"ERROR " + off.error};
    EXPECT_EQ(off.lines, c.plain);
  }
}

// With a list attached, a default goes into the list alone: "d [dv]" appears indented but not as
// an Attribute token, while without a list it is a token of its own, as in the table above. The
// value ' i ' is trimmed to "i" in both places because t has the type ID. The inner element writes
// d itself and gets no default, and its list no longer holds the t of the outer one.
TEST(XMLReaderWellFormedTest, DefaultsGoToTheAttributeListWhenThereIsOne) {
  const Result result = Read(
      "<!DOCTYPE r [<!ATTLIST r d CDATA 'dv' t ID #IMPLIED>]><r t=' i '><r d='own'/></r>", true,
      true);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lines, (Lines{"DocType [r [<!ATTLIST r d CDATA 'dv' t ID #IMPLIED>]]",
                                 "OpenElement r", "Attribute t [i]", "FinishOpenElement r",
                                 "  Attribute t [i]", "  Attribute d [dv]", "OpenElement r",
                                 "Attribute d [own]", "FinishOpenElementClose r",
                                 "  Attribute d [own]", "CloseElement r"}));
}

// Documents are handed over as raw bytes, so the reader must find the encoding from a byte order
// mark or the declaration, and a declaration that cannot fit the bytes is an error.
TEST(XMLReaderWellFormedTest, EncodingDeclarationMustAgreeWithTheBytes) {
  auto read_bytes = [](const std::string& bytes) {
    XMLReader reader;
    reader.ReaderSettings().SetWellFormed(true);
    reader.InitBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    const Lines lines = ReadAll(reader);
    // Only the last line matters: it is the error when the read failed and the final token when it
    // did not. The empty case keeps back() from being called on an empty list.
    return lines.empty() ? std::string() : lines.back();
  };
  // FF FE is the byte order mark of little-endian UTF-16.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>")) {
    // The text is pure ASCII, so each UTF-16 unit is the character's byte followed by a zero byte.
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(read_bytes(utf16),
            "ERROR The declared encoding \"UTF-8\" contradicts the encoding of the document "
            "(UTF-16).");
  // The declaration could be read byte by byte, which UTF-16 would not allow, so it contradicts
  // itself.
  EXPECT_EQ(read_bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"),
            "ERROR The declared encoding \"UTF-16\" contradicts the encoding of the document "
            "(8-bit).");
  EXPECT_EQ(read_bytes("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>"),
            "ERROR The declared encoding \"ISO-8859-1\" contradicts the encoding of the document "
            "(UTF-8).");
  // The encoding name is compared without regard to case, so "utf-8" agrees with the UTF-8 mark.
  EXPECT_EQ(read_bytes("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>"),
            "FinishOpenElementClose r");
  // Without a byte order mark an 8-bit name is accepted. The byte E9 is a whole character in
  // ISO-8859-1, while in UTF-8 it would have to start a longer sequence.
  EXPECT_EQ(read_bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>"),
            "CloseElement r");
}

// A surrogate counts as a character only as half of a proper pair. The rule is tried in text,
// comments and attribute values, each with the level on and off.
TEST(XMLReaderWellFormedTest, LoneSurrogatesAreNoCharacters) {
  struct {
    const char* desc;
    // Kept in UTF-16 and passed to InitXML, because well-formed UTF-8 cannot carry a lone
    // surrogate. The literal with "a\xD800" is split before the b, which the hexadecimal escape
    // would otherwise take as a further digit.
    std::u16string xml;
    const char* error;  // with the level; the plain strict mode reads them all
  } const kCases[] = {
      {"pair in text", u"<r>\xD800\xDC00</r>", ""},
      {"high half alone in text", u"<r>a\xD800" u"b</r>",
       "The character \"0xD800\" cannot occur in text."},
      {"low half alone in a comment", u"<r><!--\xDC00--></r>",
       "The character \"0xDC00\" cannot occur in text."},
      {"high half alone in an attribute", u"<r a='\xDBFF'/>",
       "The character \"0xDBFF\" cannot occur in attribute."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (bool well_formed : {true, false}) {
      XMLReader reader;
      reader.ReaderSettings().SetWellFormed(well_formed);
      reader.InitXML(c.xml);
      const Lines lines = ReadAll(reader);
      ASSERT_FALSE(lines.empty());
      // An error is expected only with the level on and a non-empty message in the case; the
      // proper pair has an empty one and must pass in both modes.
      const std::string expected = well_formed && *c.error ? std::string("ERROR ") + c.error : "";
      // The search from position 0 tests whether the last line begins with "ERROR". Any other last
      // line is an ordinary token and counts as the empty string.
      EXPECT_EQ(lines.back().rfind("ERROR", 0) == 0 ? lines.back() : std::string(), expected);
    }
  }
}

TEST(XMLReaderWellFormedTest, ExternalEntitiesAreNeverOpened) {
  // The system identifier names a file whose content would change the tokens if it were
  // read; it stays a skipped entity.
  char path[] = "/tmp/tolvane-wf-XXXXXX";
  // mkstemp replaces the X characters in the array itself and creates the file, so path names an
  // existing file from here on.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "<opened/>";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  const std::string xml = std::string("<!DOCTYPE r [<!ENTITY x SYSTEM \"") + path +
                          "\"><!ENTITY y PUBLIC \"-//y\" \"" + path + "\">]><r>&x;&y;</r>";
  const Result result = Read(xml, true);
  // The file is removed before the checks, so that a failing assertion cannot leave it behind.
  std::remove(path);
  EXPECT_EQ(result.error, "");
  // The six lines are the DocType, the two parts of the opening tag, the two references and the
  // closing tag. An opened file would add tokens for its element. This is an assertion because the
  // lines are indexed next.
  ASSERT_EQ(result.lines.size(), 6u);
  EXPECT_EQ(result.lines[3], "EntityReference x");
  EXPECT_EQ(result.lines[4], "EntityReference y");

  // The SAX parser has to show the same: each reference arrives as a skipped entity, and no text
  // event stands in for it.
  SAXParser parser;
  parser.ReaderSettings().SetWellFormed(true);
  std::vector<std::string> events;
  parser.SetOnSkippedEntity([&](SAXParser&, const std::u16string& name) {
    events.push_back("skipped " + platform::Utf16ToUtf8(name));
  });
  parser.SetOnCharacters([&](SAXParser&, const std::u16string& text) {
    events.push_back("text " + platform::Utf16ToUtf8(text));
  });
  // A skipped entity is not an error, so the parse succeeds.
  EXPECT_TRUE(parser.ParseXML_UTF8(xml));
  EXPECT_EQ(events, (std::vector<std::string>{"skipped x", "skipped y"}));
  // The declarations can still be looked up after the parse, so a handler's caller can find what a
  // skipped name was declared as.
  ASSERT_NE(parser.Subset(), nullptr);
  ASSERT_NE(parser.Subset()->FindGeneralEntity(u"x"), nullptr);
}

TEST(XMLReaderWellFormedTest, EntityBombFailsFastInContent) {
  // Each level doubles, and the content parse counts every replacement against the budget.
  std::string subset = "<!ENTITY e0 \"" + std::string(1000, 'x') + "\">";
  // The entity e1 holds e0 twice, e2 holds e1 twice, and so on up to e39. Expanded in full, &e39;
  // would give 2^39 times 1000 characters, about 5.5 * 10^14, so the test can only finish if the
  // limit stops the parse early.
  for (int i = 1; i < 40; ++i) {
    subset += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";&e" +
              std::to_string(i - 1) + ";\">";
  }
  const Result result = Read("<!DOCTYPE r [" + subset + "]><r>&e39;</r>", true);
  // Searched for rather than compared whole, because an error inside nested entities also names
  // the replacement texts it occurred in.
  EXPECT_NE(result.error.find("The entity expansion limit was exceeded."), std::string::npos)
      << result.error;
}

}  // namespace
}  // namespace tolvane::xml
