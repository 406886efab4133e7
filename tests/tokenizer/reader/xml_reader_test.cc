/*
 * Runs whole documents through XMLReader and compares what comes out: token sequences, errors with
 * their positions, the node path and the attribute list. The usual path is to set the options,
 * give the reader its input, and pull tokens until ReadNextToken returns false, with a parse error
 * as the last line of the dump. Input given as a string skips the question of encoding, while raw
 * buffers and PlainStream exercise the guess, the byte-order mark and the switch to a declared
 * encoding. The last tests bound memory, entity expansion and the number of tokens, also for
 * randomly damaged input.
 */
#include "tokenizer/reader/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/code_pages.h"
#include "platform/stream.h"
#include "token_dump.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for the feature is nested because a preprocessor without __has_feature could not parse
// the call if it stood in the same condition as the defined check.
#define TOLVANE_TEST_ASAN 1
#endif
#endif
#if TOLVANE_TEST_ASAN
// The sanitizer runtime's count of heap bytes in use (its header does not come with every
// compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace TOLVANE_NAMESPACE::xml {
namespace {

using testing::ReadAll;
using text::XMLBreakReading;
using text::XMLLineBreak;
using Lines = std::vector<std::string>;

// The defaults equal those of a new XMLReaderSettings, so a table row names only the options in
// which it differs.
struct Options {
  bool strict = true;
  XMLLineBreak line_break = XMLLineBreak::kCRLF;
  // With this default, input behind the end tag of the document element is not looked at; rows
  // that test what follows it must choose kNone.
  XMLBreakReading break_reading = XMLBreakReading::kAfterDocumentElement;
  bool expand_entities = true;
  bool recognize_declaration = true;
};

// A constexpr object without an initializer is allowed here only because each member of Options
// has a default value.
constexpr Options kStrict;
constexpr Options kLenient{.strict = false};

// Options are set before the input is given. The error mode stays at its default, so a parse error
// ends the loop and becomes the last line of the result instead of an exception.
Lines Tokenize(const std::string& xml, const Options& options = kStrict) {
  XMLReader reader;
  XMLReaderSettings& settings = reader.ReaderSettings();
  settings.SetStrictXML(options.strict);
  settings.SetLineBreak(options.line_break);
  settings.SetBreakReading(options.break_reading);
  settings.SetExpandEntities(options.expand_entities);
  settings.SetRecognizeXMLDeclaration(options.recognize_declaration);
  reader.InitXML_UTF8(xml);
  return ReadAll(reader);
}

struct TokenCase {
  const char* desc;
  // Read as UTF-8, so bytes above 7F in a row must form whole characters.
  std::string xml;
  Options options;
  // One line per token: type, name, and value in brackets. Empty parts are left out, so an
  // attribute with an empty value looks the same as one without a value.
  Lines tokens;
};

// The rows are independent and each gets its own reader. A single end tag may yield several
// tokens: in "<r><a><b></a>" the lenient reader closes b before a, so that open and close tokens
// stay paired. Text may also be split, as in "a < b", where the bracket that starts no markup
// begins a second text token.
const TokenCase kTokenCases[] = {
    {"declaration, attributes in both quotes, text",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"1\" b='2'>x</r>",
     kStrict,
     {"OpenXMLDeclaration xml", "XMLDeclarationAttribute version [1.0]",
      "XMLDeclarationAttribute encoding [utf-8]", "FinishXMLDeclarationClose xml", "OpenElement r",
      "Attribute a [1]", "Attribute b [2]", "FinishOpenElement r", "Text [x]", "CloseElement r"}},
    {"white space between children becomes CR LF",
     "<r><a/>\n  <b/></r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "OpenElement a", "FinishOpenElementClose a",
      "Text [\r\n  ]", "OpenElement b", "FinishOpenElementClose b", "CloseElement r"}},
    {"line breaks left alone",
     "<r>\r\n\n\r</r>",
     {.line_break = XMLLineBreak::kDoNotProcess},
     {"OpenElement r", "FinishOpenElement r", "Text [\r\n\n\r]", "CloseElement r"}},
    {"CR LF, LF and CR each become one LF",
     "<r a=\"x\r\ny\">\r\n\n\r</r>",
     {.line_break = XMLLineBreak::kLF},
     {"OpenElement r", "Attribute a [x\ny]", "FinishOpenElement r", "Text [\n\n\n]",
      "CloseElement r"}},
    {"nothing after the document element is read",
     "<r/><!--c--><x",
     kStrict,
     {"OpenElement r", "FinishOpenElementClose r"}},
    {"reading on after the document element",
     "<r/><!--c-->",
     {.break_reading = XMLBreakReading::kNone},
     {"OpenElement r", "FinishOpenElementClose r", "Comment [c]"}},
    {"strict end tag of the wrong element",
     "<a></b>",
     kStrict,
     {"OpenElement a", "FinishOpenElement a",
      "ERROR Trying to close wrong element. Close=\"b\", open element=\"a\"."}},
    {"lenient end tag of an outer element closes the ones in between",
     "<r><a><b></a></b></r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "OpenElement a", "FinishOpenElement a",
      "OpenElement b", "FinishOpenElement b", "CloseElement b", "CloseElement a",
      "CloseElement r"}},
    {"lenient end tag of an element not open closes the innermost",
     "<r><a></x>t</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "OpenElement a", "FinishOpenElement a",
      "CloseElement a", "Text [t]", "CloseElement r"}},
    {"lenient recovery after an earlier mismatch",
     "<r><a></x><b><c></b></r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "OpenElement a", "FinishOpenElement a",
      "CloseElement a", "OpenElement b", "FinishOpenElement b", "OpenElement c",
      "FinishOpenElement c", "CloseElement c", "CloseElement b", "CloseElement r"}},
    {"strict input ending with an open element",
     "<r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r",
      "ERROR There are unclosed elements in the document end."}},
    {"lenient input ending with an open element",
     "<r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r"}},
    {"strict end tag with nothing open", "</r>", kStrict, {"ERROR Too many elements closed."}},
    {"references as their own tokens",
     "<r x=\"&lt;\">a&amp;b</r>",
     {.expand_entities = false},
     {"OpenElement r", "Attribute x [<]", "FinishOpenElement r", "Text [a]",
      "EntityReference amp [&]", "Text [b]", "CloseElement r"}},
    {"references replaced in text",
     "<r>a&amp;b&#65;&#x42;&quot;&apos;&gt;</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "Text [a&bAB\"'>]", "CloseElement r"}},
    {"character reference above FFFF becomes a surrogate pair",
     "<r a=\"&#x1F600;\">&#128512;</r>",
     kStrict,
     {"OpenElement r", "Attribute a [\xF0\x9F\x98\x80]", "FinishOpenElement r",
      "Text [\xF0\x9F\x98\x80]", "CloseElement r"}},
    {"strict character reference 0",
     "<r>&#0;</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ERROR \"&#0;\" is not a valid entity."}},
    {"strict character reference above 10FFFF",
     "<r>&#x110000;</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ERROR \"&#x110000;\" is not a valid entity."}},
    {"strict negative character reference",
     "<r>&#xFFFFFFFF;</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ERROR \"&#xFFFFFFFF;\" is not a valid entity."}},
    {"strict reference to a surrogate half",
     "<r>&#xD800;</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ERROR \"&#xD800;\" is not a valid entity."}},
    {"lenient references that name no character stay as written",
     "<r>&#0;&#x110000;&#1;&undeclared;&amp</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [&#0;&#x110000;\x01&undeclared;&amp]",
      "CloseElement r"}},
    {"lenient & that starts no reference",
     "<r a=\"&;\">&;& </r>",
     kLenient,
     {"OpenElement r", "Attribute a [&;]", "FinishOpenElement r", "Text [&;& ]", "CloseElement r"}},
    {"lenient reference cut by the end of the input keeps its text",
     "<r>a&amp",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [a&amp]"}},
    {"strict ]]> in text",
     "<r>a]]>b</r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ERROR The character \">\" cannot occur in text."}},
    {"lenient ]]> in text",
     "<r>a]]>b]>]</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [a]]>b]>]]", "CloseElement r"}},
    {"lenient < that starts no markup",
     "<r>a < b</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [a ]", "Text [< b]", "CloseElement r"}},
    {"lenient < followed by <",
     "<r><<a/></r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [<]", "OpenElement a",
      "FinishOpenElementClose a", "CloseElement r"}},
    {"lenient <! that starts no markup",
     "<r><!x</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [<!x]", "CloseElement r"}},
    {"lenient </ without a name",
     "<r></ x</r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "Text [</ x]", "CloseElement r"}},
    {"lenient names may start with a digit",
     "<1r -a=\"v\"></1r junk>",
     kLenient,
     {"OpenElement 1r", "Attribute -a [v]", "FinishOpenElement 1r", "CloseElement 1r"}},
    {"lenient unquoted values",
     "<r a=1 b=&amp;c d=>x</r>",
     kLenient,
     {"OpenElement r", "Attribute a [1]", "Attribute b [&c]", "Attribute d", "FinishOpenElement r",
      "Text [x]", "CloseElement r"}},
    {"lenient unquoted value ended by />",
     "<r><a x=1/><b/></r>",
     kLenient,
     {"OpenElement r", "FinishOpenElement r", "OpenElement a", "Attribute x [1]",
      "FinishOpenElementClose a", "OpenElement b", "FinishOpenElementClose b", "CloseElement r"}},
    {"lenient attribute without a value",
     "<r a b=\"2\"/>",
     kLenient,
     {"OpenElement r", "Attribute a", "Attribute b [2]", "FinishOpenElementClose r"}},
    {"lenient stray slash in a start tag is dropped",
     "<r / a=\"1\"/>",
     kLenient,
     {"OpenElement r", "Attribute a [1]", "FinishOpenElementClose r"}},
    {"lenient < ending an element name is dropped",
     "<r<a/>",
     kLenient,
     {"OpenElement r", "Attribute a", "FinishOpenElementClose r"}},
    {"lenient < in a start tag begins an attribute",
     "<r a=\"1\"<b/>",
     kLenient,
     {"OpenElement r", "Attribute a [1]", "Attribute <b", "FinishOpenElementClose r"}},
    {"lenient ? in a start tag is an attribute, not text",
     "<r ?></r>",
     kLenient,
     {"OpenElement r", "Attribute ?", "FinishOpenElement r", "CloseElement r"}},
    {"lenient / in the declaration is an attribute, not text",
     "<?xml version=\"1.0\"/><r/>",
     kLenient,
     {"OpenXMLDeclaration xml", "XMLDeclarationAttribute version [1.0]",
      "XMLDeclarationAttribute /", "FinishXMLDeclarationClose xml", "OpenElement r",
      "FinishOpenElementClose r"}},
    {"lenient invalid characters are taken over",
     "<r a=\"\x01<\">\x02</r>",
     kLenient,
     {"OpenElement r", "Attribute a [\x01<]", "FinishOpenElement r", "Text [\x02]",
      "CloseElement r"}},
    {"attribute value keeps the other quote, > and brackets",
     "<r a=\"'>[]\" b='\"'/>",
     kStrict,
     {"OpenElement r", "Attribute a ['>[]]", "Attribute b [\"]", "FinishOpenElementClose r"}},
    {"white space around = and in the start tag",
     "<r\n a \t= \"1\"\r\n/>",
     kStrict,
     {"OpenElement r", "Attribute a [1]", "FinishOpenElementClose r"}},
    {"end tag with white space before >",
     "<r></r \n>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "CloseElement r"}},
    {"comment content is not validated",
     "<r><!--a--b- --></r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "Comment [a--b- ]", "CloseElement r"}},
    {"CDATA content is not converted",
     "<r><![CDATA[a\r\n<&b]]]]></r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "CData [a\r\n<&b]]]", "CloseElement r"}},
    {"document type with an internal subset, lower case",
     "<!doctype r [<!ENTITY e \"x\">]><r>&e;</r>",
     kStrict,
     {"DocType [r [<!ENTITY e \"x\">]]", "OpenElement r", "FinishOpenElement r", "Text [x]",
      "CloseElement r"}},
    {"internal subset with quotes and comments",
     "<!DOCTYPE r [<!ATTLIST r a CDATA \"]\"><!-- it's --> ] ' <!ENTITY e \"v\">]><r>&e;</r>",
     kStrict,
     {"DocType [r [<!ATTLIST r a CDATA \"]\"><!-- it's --> ] ' <!ENTITY e \"v\">]]",
      "OpenElement r", "FinishOpenElement r", "Text [v]", "CloseElement r"}},
    {"document type without a subset",
     "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>",
     kStrict,
     {"DocType [r SYSTEM \"r.dtd\"]", "OpenElement r", "FinishOpenElementClose r"}},
    {"processing instruction content starts after one white-space character",
     "<?pi   data?><r/>",
     kStrict,
     {"ProcessingInstruction pi [  data]", "OpenElement r", "FinishOpenElementClose r"}},
    {"processing instruction without content",
     "<?pi?><r/>",
     kStrict,
     {"ProcessingInstruction pi", "OpenElement r", "FinishOpenElementClose r"}},
    {"xml target after the first start tag is a processing instruction",
     "<r><?xml version=\"1.0\"?></r>",
     kStrict,
     {"OpenElement r", "FinishOpenElement r", "ProcessingInstruction xml [version=\"1.0\"]",
      "CloseElement r"}},
    {"declaration not recognised",
     "<?XML version=\"1.0\"?><r/>",
     {.recognize_declaration = false},
     {"ProcessingInstruction XML [version=\"1.0\"]", "OpenElement r", "FinishOpenElementClose r"}},
    {"declaration target in any letter case",
     "<?XmL version='1'?><r/>",
     kStrict,
     {"OpenXMLDeclaration XmL", "XMLDeclarationAttribute version [1]",
      "FinishXMLDeclarationClose XmL", "OpenElement r", "FinishOpenElementClose r"}},
    {"lenient processing instruction without target",
     "<? x?><r/>",
     kLenient,
     {"ProcessingInstruction [ x]", "OpenElement r", "FinishOpenElementClose r"}},
    {"processing instruction cut by the end of the input keeps its text",
     "<?pi abc",
     {.break_reading = XMLBreakReading::kNone},
     {"ProcessingInstruction pi [abc]"}},
    {"lenient comment cut by the end of the input keeps its text",
     "<!--abc",
     kLenient,
     {"Comment [abc]"}},
    {"strict comment cut by the end of the input",
     "<!--abc",
     kStrict,
     {"ERROR The character \"0000\" cannot occur in text."}},
    {"text before the document element",
     "x<r/>",
     kStrict,
     {"Text [x]", "OpenElement r", "FinishOpenElementClose r"}},
    {"empty input", "", kStrict, {}},
};

TEST(XMLReaderTest, TokenSequences) {
  for (const TokenCase& c : kTokenCases) {
    // Names the row in a failure message; as the check is an EXPECT, the remaining rows still run.
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(Tokenize(c.xml, c.options), c.tokens);
  }
}

struct ErrorCase {
  // Read in strict mode with the other settings at their defaults.
  std::string xml;
  const char* message;
  // Lines and columns count from 1 and tell where the reader stood when it noticed the error. That
  // may be behind the character named in the message: in "<r/ >" the slash is reported, but column
  // 4 is the space that showed it to be misplaced.
  int64_t line;
  int64_t column;
  int32_t code;
};

// The codes of the reader's two kinds of error, as callers test them.
constexpr int32_t kBadCharacter = 5;  // XMLReaderInvalidCharacter
// Two different kinds of fault: here the characters are fine but the elements do not pair up.
constexpr int32_t kBadNesting = 3;    // XMLReaderInvalidStructure

// Each strict error with its message, arguments and the position the reader stood at.
const ErrorCase kErrorCases[] = {
    {"<r a=\"1\"<", "The character \"<\" cannot occur in element header.", 1, 9, kBadCharacter},
    {"<r/ >", "The character \"/\" cannot occur in element header.", 1, 4, kBadCharacter},
    {"<?xml version=\"1\"? >",
     "The character \"?\" cannot occur in element header.", 1, 19, kBadCharacter},
    {"<r>< a/></r>", "The character \"<\" cannot occur in text.", 1, 5, kBadCharacter},
    {"<!x>", "The character \"<\" cannot occur in text.", 1, 2, kBadCharacter},
    {"<!-x-->", "The character \"<\" cannot occur in text.", 1, 3, kBadCharacter},
    {"<![CDATA-x]]>", "The character \"<\" cannot occur in text.", 1, 8, kBadCharacter},
    {"<!DOCTYPEr>", "The character \"<\" cannot occur in text.", 1, 10, kBadCharacter},
    {"<r\"/>", "\"r\"\" is not a valid element name.", 1, 3, kBadCharacter},
    {"<r 1=\"x\"/>", "An attribute cannot start with the character \"1\".", 1, 4, kBadCharacter},
    {"<r ?</r>", "An attribute cannot start with the character \"?\".", 1, 4, kBadCharacter},
    {"<r a=\"1\"?>", "An attribute cannot start with the character \"?\".", 1, 9, kBadCharacter},
    {"<?xml version=\"1\"/>",
     "An attribute cannot start with the character \"/\".", 1, 18, kBadCharacter},
    {"<r a \"x\"/>", "Equal sign must follow the attribute \"a\".", 1, 6, kBadCharacter},
    {"<r a=x/>", "\"a\" attribute value must be enclosed in quotes.", 1, 6, kBadCharacter},
    {"<r a=\"<\"/>", "The character \"003C\" cannot occur in attribute.", 1, 7, kBadCharacter},
    {"<r a=\"\x01\"/>", "The character \"0001\" cannot occur in attribute.", 1, 7, kBadCharacter},
    {"<r>\n\x08</r>", "The character \"0x0008\" cannot occur in text.", 2, 1, kBadCharacter},
    {"<r><!--\x01--></r>", "The character \"0001\" cannot occur in text.", 1, 8, kBadCharacter},
    {"<r></ r>", "The string \"</ \" cannot occur in text.", 1, 6, kBadCharacter},
    {"<r></r x>", "The string \"</r\" cannot occur in text.", 1, 8, kBadCharacter},
    {"<? x?>", "The string \"<? \" cannot occur in text.", 1, 3, kBadCharacter},
    {"<?pi!?>", "The string \"<?pi!\" cannot occur in text.", 1, 5, kBadCharacter},
    {"<r>&foo;</r>", "\"&foo;\" is not a valid entity.", 1, 8, kBadCharacter},
    {"<r>&#1;</r>", "\"&#1;\" is not a valid entity.", 1, 7, kBadCharacter},
    {"<r a=\"&x y\"/>", "\"&x\" is not a valid entity.", 1, 8, kBadCharacter},
    {"<r>\n  <a></b>",
     "Trying to close wrong element. Close=\"b\", open element=\"a\".", 2, 9, kBadNesting},
};

TEST(XMLReaderTest, StrictErrors) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.xml);
    XMLReader reader;
    reader.InitXML_UTF8(c.xml);
    // Tokens before the fault are still delivered, so only the last line is the error; the check
    // for an empty list protects the call to back().
    Lines lines = ReadAll(reader);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("ERROR ") + c.message);
    ASSERT_NE(reader.ParseError(), nullptr);
    EXPECT_EQ(reader.ParseError()->Line(), c.line);
    EXPECT_EQ(reader.ParseError()->LinePos(), c.column);
    EXPECT_EQ(reader.ParseError()->ErrorCode(), c.code);
  }
}

// Names and text from the document in a message are cut to a readable length at a character
// boundary, and their control characters escaped: a mismatch on megabyte names is one
// short line.
TEST(XMLReaderTest, MessagesShortenAndEscapeDocumentText) {
  // One letter and 2 to the 20th more, far above the 200 characters a message keeps.
  const std::string long_name = "n" + std::string(1 << 20, 'x');
  // These are 201 bytes, with the two-byte character at bytes 200 and 201. A plain cut after 200
  // would leave half of it, so the message must stop at 199.
  const std::string accented = std::string(199, 'a') + "\xC3\xA9";  // the cut falls inside
  // The long names differ only in a final y, which lies behind the cut, so the expected message
  // shows the same shortened name twice.
  struct Case {
    const char* desc;
    std::string xml;
    std::string message;
  } const kCases[] = {
      {"end tag mismatch on 1 MB names", "<" + long_name + "></" + long_name + "y>",
       "Trying to close wrong element. Close=\"" + long_name.substr(0, 200) +
           "...\", open element=\"" + long_name.substr(0, 200) + "...\"."},
      {"a cut inside a character", "<" + accented + "></b>",
       "Trying to close wrong element. Close=\"b\", open element=\"" + accented.substr(0, 199) +
           "...\"."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLReader reader;
    reader.InitXML_UTF8(c.xml);
    Lines lines = ReadAll(reader);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR " + c.message);
  }
}

TEST(XMLReaderTest, InvalidBytesAreAnErrorAtTheirPositionInStrictMode) {
  // The input goes in as a raw buffer, so the reader decodes the bytes itself and can report which
  // ones were wrong.
  struct Case {
    const char* desc;
    std::string xml;
    const char* reason;
    // Columns count characters, not bytes: in the first case the two-byte é takes one column,
    // which puts the bad byte at column 6 although it is the seventh byte.
    int64_t line, column;
  };
  // How many bytes a message lists depends on what could still have become a character. E4 B8 is
  // the beginning of a three-byte sequence and is named as a whole, while A0 may not follow ED in
  // UTF-8, so ED is named alone.
  const Case kCases[] = {
      {"in text after valid characters", "<a>\xC3\xA9 \xFF</a>",
       "The bytes \"FF\" are not a valid character in the encoding utf-8.", 1, 6},
      //               ^ column 6: "<a>", "é", " ", then the bad byte
      {"a cut sequence in an attribute on line 2", "<a>\n<b c=\"x\xE4\xB8\"/></a>",
       "The bytes \"E4 B8\" are not a valid character in the encoding utf-8.", 2, 8},
      {"a surrogate in a name", "<a\xED\xA0\x80/>",
       "The bytes \"ED\" are not a valid character in the encoding utf-8.", 1, 3},
      {"in a comment", "<a><!-- \xC0\xAF --></a>",
       "The bytes \"C0\" are not a valid character in the encoding utf-8.", 1, 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLReader reader;
    reader.InitBuffer(c.xml.data(), static_cast<int64_t>(c.xml.size()));
    ReadAll(reader);
#ifdef TOLVANE_8BIT
    // The 8-bit build decodes UTF-8 leniently: the bytes arrive as U+FFFD, no error.
    EXPECT_EQ(reader.ParseError(), nullptr);
    // Leaves out the checks below, which expect an error that this build does not produce.
    continue;
#endif
    ASSERT_NE(reader.ParseError(), nullptr);
    EXPECT_EQ(reader.ParseError()->Reason(), c.reason);
    EXPECT_EQ(reader.ParseError()->Line(), c.line);
    EXPECT_EQ(reader.ParseError()->LinePos(), c.column);
    // The parse error is held through a base class pointer; the cast checks that callers can tell
    // bad bytes from a bad character by type.
    EXPECT_NE(dynamic_cast<const XMLParseErrorInvalidByteSequence*>(reader.ParseError().get()),
              nullptr);
  }
  // Raised, it is the character error of the tokenizer.
  XMLReader raising;
  raising.ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  // The length is given in bytes: three for the start tag, one bad byte, four for the end tag.
  raising.InitBuffer("<a>\xFF</a>", 8);
#ifdef TOLVANE_8BIT
  EXPECT_NO_THROW(ReadAll(raising));
#else
  EXPECT_THROW(ReadAll(raising), XMLReaderInvalidCharacter);
#endif
}

TEST(XMLReaderTest, InvalidBytesBecomeReplacementCharactersInLenientMode) {
  // FF becomes one replacement character and leaves the é behind it intact. E4 B8 followed by a
  // space also gives only one, for the cut sequence as a whole, while the complete E4 B8 AD is
  // decoded as usual.
  const std::string xml = "<a b=\"\xFF\xC3\xA9\">\xC3\xA9 \xE4\xB8 \xE4\xB8\xAD</a>";
  XMLReader reader;
  reader.ReaderSettings().SetStrictXML(false);
  reader.InitBuffer(xml.data(), static_cast<int64_t>(xml.size()));
  EXPECT_EQ(ReadAll(reader), (Lines{"OpenElement a", "Attribute b [\xEF\xBF\xBD\xC3\xA9]",
                                    "FinishOpenElement a",
                                    "Text [\xC3\xA9 \xEF\xBF\xBD \xE4\xB8\xAD]",
                                    "CloseElement a"}));
  // In lenient mode the replaced bytes leave no trace in the error state; only the characters show
  // that something was wrong.
  EXPECT_EQ(reader.ParseError(), nullptr);
}

TEST(XMLReaderTest, ErrorCarriesSourceStub) {
  XMLReader reader;
  reader.InitXML_UTF8("<r>\n  <a></b> and more text\nnext");
  ReadAll(reader);
  ASSERT_NE(reader.ParseError(), nullptr);
  // The stub holds the part of the faulty line around the error, here the nine characters up to
  // the closing bracket and ten after it. Neither the line before nor the one after is in it.
  EXPECT_EQ(reader.ParseError()->SrcText(), u"  <a></b> and more ");
  // Counts from 1 within the stub, so 9 is the bracket that ends the wrong end tag.
  EXPECT_EQ(reader.ParseError()->SrcTextPos(), 9);
}

TEST(XMLReaderTest, RaiseModeThrowsWithErrorCode) {
  XMLReader reader;
  reader.ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  reader.InitXML_UTF8("<a></b>");
  XMLReaderToken* token;
  // The start tag gives two good tokens, its opening and its end; the third call meets the wrong
  // end tag and throws.
  ASSERT_TRUE(reader.ReadNextToken(token));
  ASSERT_TRUE(reader.ReadNextToken(token));
  try {
    reader.ReadNextToken(token);
    FAIL() << "no exception";
  } catch (const XMLReaderInvalidStructure& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.Reason(), "Trying to close wrong element. Close=\"b\", open element=\"a\".");
  }
  // Throwing does not replace the stored error: it can still be asked for after the exception was
  // caught.
  EXPECT_NE(reader.ParseError(), nullptr);
}

// After an error the reader does not resume behind the bad reference, although a well-formed
// element follows there. Further calls return false until new input is given.
TEST(XMLReaderTest, FailedReaderStaysFailed) {
  XMLReader reader;
  reader.InitXML_UTF8("<r>&bad;<a/></r>");
  ReadAll(reader);
  XMLReaderToken* token;
  EXPECT_FALSE(reader.ReadNextToken(token));
  EXPECT_FALSE(reader.ReadNextToken(token));
}

// The path is shortened before the closing token is returned, so that token already sees the
// parent: the path is "r/e" at the opening of e and "r" at its FinishOpenElementClose. The same
// holds for the end tag of o. Code that matches a path must do so on the opening token.
TEST(XMLReaderTest, EmptyElementLeavesTheNodePathBeforeItsTokens) {
  XMLReader reader;
  reader.InitXML_UTF8("<r><e/><o>t</o></r>");
  std::vector<std::string> paths;
  XMLReaderToken* token;
  while (reader.ReadNextToken(token)) {
    paths.push_back(testing::Describe(*token) + " @" +
                    platform::Utf16ToUtf8(reader.NodePathAsString()));
  }
  EXPECT_EQ(paths,
            (Lines{"OpenElement r @r", "FinishOpenElement r @r", "OpenElement e @r/e",
                   "FinishOpenElementClose e @r", "OpenElement o @r/o", "FinishOpenElement o @r/o",
                   "Text [t] @r/o", "CloseElement o @r", "CloseElement r @"}));
  EXPECT_FALSE(reader.ReadNextToken(token));
  // Reading once more at the end must not remove another level from a path that is already empty.
  EXPECT_EQ(reader.NodePathCount(), 0);
}

TEST(XMLReaderTest, NodePathQueries) {
  XMLReader reader;
  reader.InitXML_UTF8("<r><a>");
  XMLReaderToken* token;
  // The three tokens are the opening and end of r and the opening of a, so the reader stops inside
  // the start tag of a, which already counts as open.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.ReadNextToken(token));
  ASSERT_EQ(token->token_type, XMLReaderTokenType::kOpenElement);
  EXPECT_EQ(reader.NodePathAsString(), u"r/a");
  // A path has no leading slash, its names are joined by a slash, and letter case matters.
  EXPECT_TRUE(reader.NodePathMatch(u"r/a"));
  EXPECT_FALSE(reader.NodePathMatch(u"/r/a"));
  EXPECT_FALSE(reader.NodePathMatch(u"r/A"));
  EXPECT_TRUE(reader.NodePathMatch({u"r", u"a"}));
  EXPECT_TRUE(reader.NodePathMatch(std::vector<std::u16string>{u"r", u"a"}));
  EXPECT_FALSE(reader.NodePathMatch({u"r"}));
  // Asks whether the current element lies in the given path. With r/a open, the path r qualifies;
  // the path a does not, as it must match from the root, and an element is not its own child.
  EXPECT_TRUE(reader.RefIsChildOfNodePath({u"r"}));
  EXPECT_FALSE(reader.RefIsChildOfNodePath({u"a"}));
  EXPECT_FALSE(reader.RefIsChildOfNodePath({u"r", u"a"}));
  // The opposite question: the given path must continue the current one. r/a leads to r/a/b, not
  // to r/x/b, and a path is not its own parent.
  EXPECT_TRUE(reader.RefIsParentOfNodePath({u"r", u"a", u"b"}));
  EXPECT_FALSE(reader.RefIsParentOfNodePath({u"r", u"x", u"b"}));
  EXPECT_FALSE(reader.RefIsParentOfNodePath({u"r", u"a"}));
  std::vector<std::u16string> names;
  reader.NodePathAssignTo(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"r", u"a"}));
  EXPECT_EQ(reader.NodePath(1), u"a");
  // Only open elements have a path entry; the records above them are spare.
  EXPECT_THROW(reader.NodePath(2), platform::ListIndexError);
  // Indexes run from 0 for the document element to NodePathCount() - 1, and others throw even
  // where a record exists behind them.
  EXPECT_THROW(reader.NodePath(-1), platform::ListIndexError);
  EXPECT_THROW(reader.NodePath(1000), platform::ListIndexError);
}

TEST(XMLReaderTest, AttributeListReceivesTheAttributesOfTheCurrentStartTag) {
  XMLReader reader;
  XMLReaderTokenList attributes;
  // The list belongs to the caller and the reader fills it through this pointer, so it has to
  // exist as long as tokens are read.
  reader.SetAttributeTokens(&attributes);
  reader.InitXML_UTF8("<r a=\"1\" b=\"2\"><c d=\"3\"/></r>");
  XMLReaderToken* token;
  std::vector<int32_t> counts;
  while (reader.ReadNextToken(token)) {
    // The list is complete only when the start tag has ended, so this is the moment to use it.
    // Counts of 2 and 1 show that it starts again for each of the two start tags instead of
    // growing to 3.
    if (token->token_type == XMLReaderTokenType::kFinishOpenElement ||
        token->token_type == XMLReaderTokenType::kFinishOpenElementClose) {
      counts.push_back(attributes.Count());
    }
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
  // End tags leave the list alone: after the whole document it still holds the attribute of c, the
  // last start tag.
  EXPECT_EQ(attributes.At(0)->token_name, u"d");
  EXPECT_EQ(attributes.At(0)->token_value, u"3");
}

TEST(XMLReaderTest, ReadsOneDocumentAfterAnother) {
  XMLReader reader;
  reader.InitXML_UTF8("<r>&bad;</r>");
  ReadAll(reader);
  ASSERT_NE(reader.ParseError(), nullptr);
  // New input clears the error of the first document and the element that was still open in it;
  // otherwise the next call would return false at once.
  reader.InitXML_UTF8("<s a='1'/>");
  EXPECT_EQ(ReadAll(reader),
            (Lines{"OpenElement s", "Attribute a [1]", "FinishOpenElementClose s"}));
}

TEST(XMLReaderTest, EntitiesOfTheInternalSubsetStayForTheNextDocument) {
  XMLReader reader;
  reader.InitXML_UTF8("<!DOCTYPE r [<!ENTITY e 'x'>]><r/>");
  ReadAll(reader);
  // New input does not reset the settings, and declared entities live there. A caller who wants
  // documents kept apart must clear the entity list in between.
  reader.InitXML_UTF8("<r>&e;</r>");
  EXPECT_EQ(ReadAll(reader),
            (Lines{"OpenElement r", "FinishOpenElement r", "Text [x]", "CloseElement r"}));
}

// --- encoding switch ---

std::vector<std::string> TokenizeBytes(const std::string& bytes, text::Encoding* force = nullptr) {
  // A null encoding lets the reader find out by itself, from a byte-order mark or the declaration;
  // a given one is binding.
  XMLReader reader;
  reader.InitBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), force);
  return ReadAll(reader);
}

TEST(XMLReaderTest, DeclaredEncodingSwitchesTheReaderWithoutRepeatingTokens) {
  // E9 alone is no valid UTF-8 but is é in the declared encoding, so the expected output, written
  // in UTF-8, proves the switch. The declaration's four tokens must appear once, although the
  // bytes behind them are decoded anew.
  EXPECT_EQ(TokenizeBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xE9</r>"),
            (Lines{"OpenXMLDeclaration xml", "XMLDeclarationAttribute version [1.0]",
                   "XMLDeclarationAttribute encoding [ISO-8859-1]", "FinishXMLDeclarationClose xml",
                   "OpenElement r", "Attribute a [\xC3\xA9]", "FinishOpenElement r",
                   "Text [\xC3\xA9]", "CloseElement r"}));
}

// A stream that is neither a memory nor a file stream, so that the text reader reads it through
// a buffered read stream, whose flush block must keep the prolog for the encoding switch.
class PlainStream : public platform::Stream {
 public:
  // Keeps its own copy of the bytes, so the caller may pass a temporary string.
  explicit PlainStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // A read near the end gets fewer bytes than asked for, and from the end on the result is 0. A
    // position beyond the end makes n negative and is covered by the same test.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // The new position is taken as computed, without limiting it to the size; Read copes with one
  // that lies too far.
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    int64_t base = origin == platform::SeekOrigin::kBeginning ? 0
                   : origin == platform::SeekOrigin::kCurrent ? position_
                                                              : static_cast<int64_t>(bytes_.size());
    position_ = base + offset;
    return position_;
  }
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  // Shared by Read and Seek, so going back makes the same bytes readable again.
  int64_t position_ = 0;
};

// The reader guesses UTF-8 until the declaration names the encoding, so the guess must not
// fail a document whose last byte would lead a UTF-8 sequence but is a whole character in
// the declared single-byte encoding. Read from memory and through the buffered stream.
TEST(XMLReaderTest, SingleByteDocumentMayEndInAUtf8LeadByte) {
  struct Case {
    const char* encoding;
    const char* last;  // the last byte, and what it decodes to
    const char* decoded;
  };
  const Case kCases[] = {
      {"iso-8859-1", "\xE9", "\xC3\xA9"},       {"windows-1252", "\xC2", "\xC3\x82"},
      {"windows-1251", "\xF4", "\xD1\x84"},     {"koi8-r", "\xC1", "\xD0\xB0"},
      {"iso-8859-2", "\xF0", "\xC4\x91"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.encoding);
    // The byte stands in two places: at the end of the text, where its decoded form is checked,
    // and as the very last byte, where a UTF-8 decoder would wait for more. The second one lies
    // behind the document element, so it gives no token.
    const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + k.encoding +
                            "\"?><r>caf" + k.last + "</r>\n<!-- x -->" + k.last;
    const Lines expected{"OpenXMLDeclaration xml", "XMLDeclarationAttribute version [1.0]",
                         std::string("XMLDeclarationAttribute encoding [") + k.encoding + "]",
                         "FinishXMLDeclarationClose xml", "OpenElement r", "FinishOpenElement r",
                         std::string("Text [caf") + k.decoded + "]", "CloseElement r"};
    EXPECT_EQ(TokenizeBytes(doc), expected);
    // The same bytes again through the buffered path, where a cut sequence at the end could be
    // handled differently from one in memory.
    PlainStream stream(doc);
    XMLReader reader;
    reader.InitStream(stream);
    EXPECT_EQ(ReadAll(reader), expected);
  }
}

TEST(XMLReaderTest, DeclaredEncodingSwitchesAStreamReadThroughTheBufferedStream) {
  // Long enough that the document does not fit in a few small reads; the é behind it shows that
  // the declared encoding holds to the end of the text.
  std::string text(40000, 'x');
  PlainStream stream("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r a=\"\xE9\">" + text +
                     "\xE9</r>");
  XMLReader reader;
  reader.InitStream(stream);
  XMLReaderToken* token;
  std::vector<std::u16string> values;
  while (reader.ReadNextToken(token)) values.push_back(token->token_value);
  EXPECT_EQ(reader.ParseError(), nullptr);
  // Four tokens for the declaration, then the opening of r, its attribute (5), the end of the
  // start tag, the text (7) and the end tag.
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[5], u"\u00E9");
  // 40000 letters and one é. Decoded in the wrong encoding, the last byte would not give this
  // single character.
  EXPECT_EQ(values[7].size(), text.size() + 1);
  EXPECT_EQ(values[7].back(), u'\u00E9');
}

// Heap bytes in use, as the allocator of this build counts them.
size_t HeapInUse() {
#if TOLVANE_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(XMLReaderTest, BufferedStreamKeepsOnlyItsBlockAfterTheFirstStartTag) {
  // Whether or not a byte-order mark settles the encoding, a stream read through the buffered
  // read stream is not held in memory beyond the prolog.
  std::string body;
  // Eight bytes and four tokens per element: 3,200,000 bytes and 1,600,000 tokens in total.
  for (int i = 0; i < 400000; ++i) body += "<a>x</a>";
  for (const char* bom : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(*bom ? "byte-order mark" : "no byte-order mark");
    PlainStream stream(std::string(bom) + "<?xml version=\"1.0\"?><r>" + body + "</r>");
    XMLReader reader;
    // Taken after the stream has made its copy of the document, so that copy is not counted as
    // growth of the reader.
    const size_t before = HeapInUse();
    reader.InitStream(stream);
    XMLReaderToken* token;
    size_t tokens = 0;
    size_t grown = 0;
    while (reader.ReadNextToken(token)) {
      // Measured in the middle of the document, while the reader is still at work. At four tokens
      // per eight bytes, about 2,000,000 bytes have been read by then.
      if (++tokens == 1000000) grown = HeapInUse() - before;
    }
    EXPECT_EQ(reader.ParseError(), nullptr);
    // Without this check a document that ended early would leave grown at 0 and pass the
    // comparison below.
    EXPECT_GT(tokens, 1000000u);
    // The limit is 800,000 bytes. A reader that kept what it had read would hold about 2,000,000
    // at this point.
    EXPECT_LT(grown, body.size() / 4);
  }
}

TEST(XMLReaderTest, DeclaredEncodingIsIgnoredWithByteOrderMarkOrForcedEncoding) {
  // In the declared encoding the two bytes C3 A9 would be two characters; a single é in the result
  // shows that UTF-8 was kept.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r>\xC3\xA9</r>";
  const Lines expected = {"OpenXMLDeclaration xml",
                          "XMLDeclarationAttribute version [1.0]",
                          "XMLDeclarationAttribute encoding [iso-8859-1]",
                          "FinishXMLDeclarationClose xml",
                          "OpenElement r",
                          "FinishOpenElement r",
                          "Text [\xC3\xA9]",
                          "CloseElement r"};
  // Adding the mark in front changes the source of the decision, not the tokens: the declared name
  // is still reported as an attribute, only not acted upon.
  EXPECT_EQ(TokenizeBytes("\xEF\xBB\xBF" + doc), expected);
  EXPECT_EQ(TokenizeBytes(doc, text::Encoding::UTF8()), expected);
}

// A name the reader does not know is no error, even in strict mode: the attribute is reported and
// decoding goes on as before.
TEST(XMLReaderTest, UnknownDeclaredEncodingKeepsTheCurrentOne) {
  EXPECT_EQ(TokenizeBytes("<?xml encoding=\"utf8\"?><r>\xC3\xA9</r>"),
            (Lines{"OpenXMLDeclaration xml", "XMLDeclarationAttribute encoding [utf8]",
                   "FinishXMLDeclarationClose xml", "OpenElement r", "FinishOpenElement r",
                   "Text [\xC3\xA9]", "CloseElement r"}));
}

// The declaration was read as ASCII, so an encoding that reads ASCII otherwise cannot be the
// document's: switching to it would turn the rest of the document into garbage.
TEST(XMLReaderTest, DeclaredEncodingThatReadsTheDeclarationOtherwiseKeepsTheCurrentOne) {
  // The UTF-16 and UTF-32 names use several bytes per character, and ibm037 is an EBCDIC code page
  // with other codes for the letters. None of them could have produced a declaration that was
  // readable byte by byte.
  for (const char* name : {"UTF-16", "utf-16be", "UTF-32", "ibm037"}) {
    SCOPED_TRACE(name);
    const std::string declared = std::string("XMLDeclarationAttribute encoding [") + name + "]";
    EXPECT_EQ(TokenizeBytes(std::string("<?xml encoding=\"") + name + "\"?><r a=\"\xC3\xA9\">x</r>"),
              (Lines{"OpenXMLDeclaration xml", declared, "FinishXMLDeclarationClose xml",
                     "OpenElement r", "Attribute a [\xC3\xA9]", "FinishOpenElement r", "Text [x]",
                     "CloseElement r"}));
  }
}

// A second declaration in the prolog is read in the encoding the first named: the document
// reports that one, and a switch there would decode the tokens between the two again.
TEST(XMLReaderTest, OnlyTheFirstDeclarationNamesTheEncoding) {
  struct Case {
    const char* first;  // the first declaration's attribute, and its token
    const char* token;
  };
  // The first row has no encoding in its declaration. Even so that declaration settles the matter,
  // and the document stays in UTF-8.
  const Case kCases[] = {{"version=\"1.0\"", "XMLDeclarationAttribute version [1.0]"},
                         {"encoding=\"utf-8\"", "XMLDeclarationAttribute encoding [utf-8]"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.first);
    EXPECT_EQ(TokenizeBytes(std::string("<?xml ") + k.first +
                            "?><!-- c --><?xml encoding=\"iso-8859-1\"?><r>\xC3\xA9</r>"),
              (Lines{"OpenXMLDeclaration xml", k.token, "FinishXMLDeclarationClose xml",
                     "Comment [ c ]", "OpenXMLDeclaration xml",
                     "XMLDeclarationAttribute encoding [iso-8859-1]",
                     "FinishXMLDeclarationClose xml", "OpenElement r", "FinishOpenElement r",
                     "Text [\xC3\xA9]", "CloseElement r"}));
  }
}

TEST(XMLReaderTest, Utf16InputWithByteOrderMark) {
  std::u16string doc = u"\uFEFF<r a=\"\u00E9\">\u4E2D</r>";
  // The bytes are taken from memory as they lie there, so their order is that of the machine; the
  // mark at the front tells the reader which one it is.
  std::string bytes(reinterpret_cast<const char*>(doc.data()), doc.size() * 2);
  EXPECT_EQ(TokenizeBytes(bytes),
            (Lines{"OpenElement r", "Attribute a [\xC3\xA9]", "FinishOpenElement r",
                   "Text [\xE4\xB8\xAD]", "CloseElement r"}));
}

TEST(XMLReaderTest, InitXMLReadsAString) {
  XMLReader reader;
  // The string is already UTF-16, so no encoding has to be found and é arrives as one unit.
  reader.InitXML(u"<r>\u00E9</r>");
  EXPECT_EQ(ReadAll(reader),
            (Lines{"OpenElement r", "FinishOpenElement r", "Text [\xC3\xA9]", "CloseElement r"}));
}

// --- long runs across the decoded blocks ---

TEST(XMLReaderTest, RunsAcrossBlockBoundariesAreReadWhole) {
  // Names, values and text longer than a decoded block, with multi-byte characters, so that
  // runs cross block ends at every kind of token.
  std::string name(20000, 'n');
  std::string value;
  // Each round is three bytes shorter in characters than it looks: a two-byte é and a
  // five-character reference become two code units, 18,000 in the whole value.
  for (int i = 0; i < 9000; ++i) value += "\xC3\xA9&amp;";
  std::string text;
  for (int i = 0; i < 7000; ++i) text += "ab\r\n\xE4\xB8\xAD";
  std::string doc = "<" + name + " a=\"" + value + "\">" + text + "</" + name + ">";
  XMLReader reader;
  reader.InitXML_UTF8(doc);
  XMLReaderToken* token;
  ASSERT_TRUE(reader.ReadNextToken(token));
  // A name cut at a block end would be shorter than 20,000 or come as two tokens.
  EXPECT_EQ(token->token_name.size(), name.size());
  ASSERT_TRUE(reader.ReadNextToken(token));
  ASSERT_EQ(token->token_type, XMLReaderTokenType::kAttribute);
  std::u16string expected_value;
  for (int i = 0; i < 9000; ++i) expected_value += u"\u00E9&";
  EXPECT_EQ(token->token_value, expected_value);
  // This call takes the end of the start tag, which needs no check; the next one delivers the
  // text.
  ASSERT_TRUE(reader.ReadNextToken(token));
  ASSERT_TRUE(reader.ReadNextToken(token));
  std::u16string expected_text;
  // The default line break is CR LF, so the pairs come back unchanged. One that is split between
  // two blocks must still count as a single break.
  for (int i = 0; i < 7000; ++i) expected_text += u"ab\r\n\u4E2D";
  EXPECT_EQ(token->token_value, expected_text);
  ASSERT_TRUE(reader.ReadNextToken(token));
  EXPECT_EQ(token->token_type, XMLReaderTokenType::kCloseElement);
  // False with no parse error is the normal end of the input.
  EXPECT_FALSE(reader.ReadNextToken(token));
  EXPECT_EQ(reader.ParseError(), nullptr);
  // Counting starts at 1 and the text has 7000 breaks, so CR LF must be counted as one line here
  // too.
  EXPECT_EQ(reader.Line(), 7001);
}

// --- resource bounds ---

std::string LaughsSubset(int levels) {
  // Three characters at level 0 and ten times as many at each further level: l6 stands for
  // 3,000,000 characters and l9 for 3,000,000,000, from a subset of well under a thousand bytes.
  std::string subset = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= levels; ++i) {
    subset += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) subset += "&l" + std::to_string(i - 1) + ";";
    subset += "\">";
  }
  return subset;
}

TEST(XMLReaderTest, EntityBombInTheSubsetFailsFast) {
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    Options options;
    options.strict = strict;
    // Lenient mode normally keeps a reference it cannot resolve as text. Exceeding the limit must
    // end the reading instead, in both modes.
    Lines lines = Tokenize("<!DOCTYPE r [" + LaughsSubset(9) + "]><r>&l9;</r>", options);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR The entity expansion limit was exceeded.");
  }
}

TEST(XMLReaderTest, RepeatedLargeReferencesInContentFailFast) {
  std::string body;
  // Only 160 characters of input, but they ask for 40 times 3,000,000. No single value has to be
  // too large, so the limit must count what each use adds, not just what the declarations contain.
  for (int i = 0; i < 40; ++i) body += "&l6;";
  for (bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    Options options;
    options.strict = strict;
    // The references stand in an attribute value, so the limit has to hold there and not only
    // while the subset is loaded.
    Lines lines =
        Tokenize("<!DOCTYPE r [" + LaughsSubset(6) + "]><r a=\"" + body + "\"/>", options);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERROR The entity expansion limit was exceeded.");
  }
}

// Lenient mode drops each stray slash and goes on looking for an attribute. Were that done by a
// nested call, the depth of the stack would grow with the input, here to 200,000 calls.
TEST(XMLReaderTest, ManyStraySlashesDoNotNest) {
  std::string doc = "<r";
  for (int i = 0; i < 200000; ++i) doc += " /";
  doc += "/>";
  // Only the last slash, directly before the closing bracket, has a meaning, so the tag gives the
  // two tokens of an empty element.
  EXPECT_EQ(Tokenize(doc, kLenient), (Lines{"OpenElement r", "FinishOpenElementClose r"}));
}

}  // namespace
}  // namespace tolvane::xml

namespace TOLVANE_NAMESPACE::xml {
namespace {

// Damaged documents in every mode: whatever the bytes, reading ends (by the end of the input,
// a parse error or the text reader's read error for a cut UTF-8 sequence) after a bounded
// number of tokens, and nothing reads out of bounds.
TEST(XMLReaderTest, MutatedInputsEndCleanly) {
  // The first seed has one of nearly everything, so that damage reaches the declaration with its
  // encoding switch, the subset, references, CDATA and comments. The second adds line breaks
  // inside tags, nested elements and multi-byte characters.
  const std::string seeds[] = {
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><!DOCTYPE r [<!ENTITY e \"&lt;x&#65;\">"
      "<!-- ' -->']'<!ATTLIST r a CDATA \"]\">]><r a=\"1&e;\" b='&#x1F600;'>t&e;<![CDATA[c]]>"
      "<?pi d?><!--c--><e/></r>",
      "<r\n a = '&amp;&#13;&#10;' >\r\n<a/><b x=\"\xC3\xA9\">\xE4\xB8\xAD</b></r >",
  };
  // A fixed start value gives the same damaged documents on each run, so a failure can be
  // repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps at 2 to the 32nd, as this kind of generator needs. Its lowest bits
    // repeat after a few steps, so the shift below drops eight of them before the value is used
    // with a small modulus.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Mostly characters with a meaning in markup, so that edits hit the parser's decisions; the last
  // three are a control character and two bytes that are incomplete in UTF-8. The size is reduced
  // by 1 below to leave out the terminating zero.
  const char kAlphabet[] = "<>/?!&#;[]-\"'= \r\nxa\x01\xC3\xE9";
  for (const std::string& original : seeds) {
    for (int round = 0; round < 1500; ++round) {
      std::string doc = original;
      int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; ++e) {
        // Needs a document that is not empty, which the check at the end of each edit ensures.
        size_t at = next() % doc.size();
        switch (next() % 3) {
          case 0:
            doc[at] = kAlphabet[next() % (sizeof(kAlphabet) - 1)];
            break;
          case 1:
            // Removes one to three bytes; erase stops at the end of the string when fewer are
            // left.
            doc.erase(at, 1 + next() % 3);
            break;
          default:
            doc.insert(at, 1, kAlphabet[next() % (sizeof(kAlphabet) - 1)]);
            break;
        }
        if (doc.empty()) doc = "<";
      }
      // Modes 0 and 2 are strict, 1 and 3 lenient; 0 and 1 replace references in text, while 2 and
      // 3 report them as tokens.
      for (int mode = 0; mode < 4; ++mode) {
        XMLReader reader;
        reader.ReaderSettings().SetStrictXML(mode % 2 == 0);
        reader.ReaderSettings().SetExpandEntities(mode < 2);
        // Reading goes on behind the document element, so damage that closes it early does not
        // hide the rest of the bytes from the test.
        reader.ReaderSettings().SetBreakReading(text::XMLBreakReading::kNone);
        // A raw buffer is used so that the damage also reaches the decoder and the encoding
        // switch.
        reader.InitBuffer(doc.data(), static_cast<int64_t>(doc.size()));
        XMLReaderToken* token;
        size_t tokens = 0;
        try {
          while (reader.ReadNextToken(token)) {
            // Guards against a reader that returns tokens without moving forward, which would loop
            // without end. The bound grows with the input, and the added 16 leaves room for tiny
            // documents: one byte may give up to 19 tokens.
            ASSERT_LT(++tokens, 4 * doc.size() + 16) << doc;
          }
        } catch (const platform::ReadError&) {
          // A UTF-8 sequence cut by the end of the data: the text reader's read error.
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::xml
