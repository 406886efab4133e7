/*
 * Drives the XML writer over a memory stream and compares the bytes in it with literals, or
 * expects an exception for input that cannot be written. A shared fixture serves the tests that
 * need one configuration, while tests that run through several settings or encodings build a new
 * stream and writer for each case. Both follow the same path: bind the writer with InitStream,
 * write, call ReleaseDocument so that the bytes are flushed, then read the stream. The last test
 * closes the circle by giving the output to the tokenizer.
 */
#include "tokenizer/reader/xml_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/code_pages.h"
#include "platform/stream.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/text/xml_chars.h"

namespace TOLVANE_NAMESPACE::xml {
namespace {

using text::XMLIndentType;
using text::XMLLineBreak;

// A writer over a memory stream; Output() flushes and returns the bytes written so far.
class WriterTest : public ::testing::Test {
 protected:
  // Each test starts with the writer already bound and with default settings, so a byte order mark
  // is due unless the test turns it off.
  void SetUp() override { writer_.InitStream(stream_); }
  std::string Output() {
    writer_.ReleaseDocument();
    // The length is given explicitly because UTF-16 output contains zero bytes, which would end a
    // C string early.
    return std::string(stream_.Memory(), static_cast<size_t>(stream_.Size()));
  }
  XMLWriterSettings& Settings() { return writer_.WriterSettings(); }
  // Turns the mark off and starts the document again on the same stream. Tests call it before they
  // write anything.
  void NoBOM() {
    Settings().SetWriteBOM(false);
    writer_.InitStream(stream_);
  }

  // Declared before the writer, so it is destroyed after it and the writer's target outlives the
  // writer.
  platform::MemoryStream stream_;
  XMLWriter writer_;
};

TEST_F(WriterTest, DeclarationElementAndEscapedText) {
  // The empty standalone argument leaves that attribute out of the declaration, and the encoding
  // name is filled in from the writer's encoding.
  writer_.XMLDeclaration(true, u"1.0", u"");
  writer_.OpenElement(u"a", XMLWriterElementMode::kFinish);
  writer_.Text(u"a&b", false);
  writer_.CloseElement(u"a", false);
  EXPECT_EQ(Output(), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a>a&amp;b</a>");
}

// The byte order mark is still switched on here, so it must be held back until there is something
// to write.
TEST_F(WriterTest, NothingWrittenMeansNoBytes) { EXPECT_EQ(Output(), ""); }

// By default a level is two spaces and a line break is CR LF. Nothing is put before the first
// element, so the output does not begin with an empty line.
TEST_F(WriterTest, IndentationByLevel) {
  NoBOM();
  Settings().SetIndentType(XMLIndentType::kIndent);
  writer_.OpenElement(u"a", XMLWriterElementMode::kFinish);
  writer_.OpenElement(u"b", XMLWriterElementMode::kFinish);
  // With false the closing tag follows directly on what was written before; with true, as for a
  // below, it goes on a line of its own at the element's level.
  writer_.CloseElement(u"b", false);
  writer_.Comment(u"c");
  writer_.CloseElement(u"a", true);
  EXPECT_EQ(Output(), "<a>\r\n  <b></b>\r\n  <!--c-->\r\n</a>");
}

// The flat type breaks lines as the indenting one does but adds no spaces, so b starts at the left
// edge although it is one level down.
TEST_F(WriterTest, FlatIndentation) {
  NoBOM();
  Settings().SetIndentType(XMLIndentType::kFlat);
  Settings().SetLineBreak(XMLLineBreak::kLF);
  writer_.OpenElement(u"a", XMLWriterElementMode::kFinish);
  writer_.OpenElement(u"b", XMLWriterElementMode::kFinishClose);
  writer_.CloseElement(u"a", true);
  EXPECT_EQ(Output(), "<a>\n<b/>\n</a>");
}

TEST_F(WriterTest, QuotesAreEscapedOnlyWhereTheyQuote) {
  NoBOM();
  writer_.OpenElement(u"a", XMLWriterElementMode::kOpenOnly);
  // The value is written between double quotes, so only the double quote inside it has to become a
  // reference and the apostrophes stay.
  writer_.Attribute(u"v", u"say \"hi\" & 'bye' <>");
  writer_.FinishOpenElement(u"a");
  writer_.Text(u"\"q\" 'a'", false);
  // With a quote character as second argument the text is escaped as if it stood between such
  // quotes: the apostrophes become &apos; and the double quote stays.
  writer_.Text(u"'x'\"", u'\'');
  writer_.CloseElement(u"a", false);
  EXPECT_EQ(Output(),
            "<a v=\"say &quot;hi&quot; &amp; 'bye' &lt;&gt;\">\"q\" 'a'&apos;x&apos;\"</a>");
}

// Only ">" is affected by the setting. "<" would start markup and is escaped regardless.
TEST_F(WriterTest, GreaterThanEntityCanBeTurnedOff) {
  NoBOM();
  Settings().SetUseGreaterThanEntity(false);
  writer_.Text(u"a>b<c", false);
  EXPECT_EQ(Output(), "a>b&lt;c");
}

TEST_F(WriterTest, TheGreaterThanOfACDataEndInTextIsAlwaysAReference) {
  NoBOM();
  Settings().SetUseGreaterThanEntity(false);
  // The first ">" follows a single "]" and stays. The second follows two and the third follows
  // three, and both would complete "]]>", which XML does not allow in text.
  writer_.Text(u"]>]]>x]]]>", false);
  EXPECT_EQ(Output(), "]>]]&gt;x]]]&gt;");
}

// Text written in several calls comes out as the same text written in one call: a "]]"
// that ends one call still turns the ">" that starts the next into a reference, and a CR
// LF split between two calls is still one line break.
TEST(WriterTextInPieces, EveryCutWritesWhatOneCallWrites) {
  // Writes the pieces with one Text call each to a new writer, so all that can join them is what
  // the writer remembers between calls.
  auto write = [](const std::vector<std::u16string_view>& pieces, XMLLineBreak line_break) {
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.WriterSettings().SetWriteBOM(false);
    writer.WriterSettings().SetUseGreaterThanEntity(false);
    writer.WriterSettings().SetLineBreak(line_break);
    writer.InitStream(stream);
    for (std::u16string_view piece : pieces) writer.Text(piece, false);
    writer.ReleaseDocument();
    return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
  };
  // In "a\r\nb\r\r\n" the lone CR and the CR LF after it are two breaks, hence "\n\n" at the end.
  // In "]\r\n]>" the line break separates the two brackets, so the ">" follows only one and stays.
  const struct {
    const char16_t* text;
    XMLLineBreak line_break;
    const char* expected;
  } kCases[] = {
      {u"a]]>b", XMLLineBreak::kLF, "a]]&gt;b"},
      {u"]]]>]>]]]]>", XMLLineBreak::kLF, "]]]&gt;]>]]]]&gt;"},
      {u"a\r\nb\r\r\n", XMLLineBreak::kLF, "a\nb\n\n"},
      {u"a\r\nb", XMLLineBreak::kCRLF, "a\r\nb"},
      {u"]\r\n]>", XMLLineBreak::kDoNotProcess, "]&#13;\n]>"},
  };
  for (const auto& c : kCases) {
    const std::u16string_view text = c.text;
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    EXPECT_EQ(write({text}, c.line_break), c.expected);
    // The cut runs from 0 up to the full length, so an empty first and an empty last piece are
    // tried too and must add nothing.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(write({text.substr(0, cut), text.substr(cut)}, c.line_break), c.expected);
    }
    // Single units make the writer carry its state over more than one call: in "]]]>" each bracket
    // arrives alone before the ">" that they affect.
    std::vector<std::u16string_view> units;
    for (size_t i = 0; i < text.size(); ++i) units.push_back(text.substr(i, 1));
    EXPECT_EQ(write(units, c.line_break), c.expected) << "one call per code unit";
  }
}

// Anything written between two texts ends the text before: its "]" and CR are not carried.
TEST_F(WriterTest, MarkupBetweenTextsEndsTheTextBefore) {
  NoBOM();
  Settings().SetUseGreaterThanEntity(false);
  Settings().SetLineBreak(XMLLineBreak::kLF);
  writer_.Text(u"]]", false);
  writer_.Comment(u"c");
  // The comment stands between this ">" and the "]]" before it, so no "]]>" arises and ">" is
  // written as it is. The CR counts at once as a complete line break.
  writer_.Text(u">\r", false);
  writer_.EntityReference(u"e");
  // The entity reference separates this LF from the CR before it, so they are two line breaks, one
  // on each side of &e;.
  writer_.Text(u"\n]]", false);
  writer_.CData(u"x", false);
  // The CDATA section came in between, so neither the "]]" of the text before it nor the section's
  // own end turns this ">" into a reference.
  writer_.Text(u">", false);
  EXPECT_EQ(Output(), "]]<!--c-->>\n&e;\n]]<![CDATA[x]]>>");
}

// The input has one break of each kind: CR LF, LF and CR. The first three modes write their own
// form for each of them, while kDoNotProcess keeps them distinguishable.
TEST_F(WriterTest, LineBreaksInText) {
  struct Case {
    XMLLineBreak line_break;
    const char* expected;
  } cases[] = {{XMLLineBreak::kLF, "a\nb\nc\nd"},
               {XMLLineBreak::kCRLF, "a\r\nb\r\nc\r\nd"},
               {XMLLineBreak::kCR, "a\rb\rc\rd"},
               // Kept line breaks keep their CR as a reference, which no reader folds.
               {XMLLineBreak::kDoNotProcess, "a&#13;\nb\nc&#13;d"}};
  for (const Case& c : cases) {
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.WriterSettings().SetWriteBOM(false);
    writer.WriterSettings().SetLineBreak(c.line_break);
    writer.InitStream(stream);
    writer.Text(u"a\r\nb\nc\rd", false);
    writer.ReleaseDocument();
    EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())), c.expected);
  }
}

TEST_F(WriterTest, LineBreaksAndTabsInValuesAreReferences) {
  // A reader turns a raw TAB, LF or CR of a quoted value into a space, so whatever the line
  // break mode, a value keeps them as references.
  for (XMLLineBreak line_break : {XMLLineBreak::kLF, XMLLineBreak::kCRLF, XMLLineBreak::kCR,
                                  XMLLineBreak::kDoNotProcess}) {
    SCOPED_TRACE(static_cast<int>(line_break));
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.WriterSettings().SetWriteBOM(false);
    writer.WriterSettings().SetLineBreak(line_break);
    writer.InitStream(stream);
    writer.OpenElement(u"a", XMLWriterElementMode::kOpenOnly);
    // In a value CR LF is not joined into one break: "4\r\n5" becomes "4&#13;&#10;5", so that both
    // characters come back when it is read.
    writer.Attribute(u"v", u"1\t2\n3\r4\r\n5");
    writer.FinishOpenElementClose();
    // Text with a quote character follows the rules for values, so its TAB becomes a reference as
    // well.
    writer.Text(u"x\ty", u'\'');
    writer.ReleaseDocument();
    EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())),
              "<a v=\"1&#9;2&#10;3&#13;4&#13;&#10;5\"/>x&#9;y");
  }
}

// Text and attribute values can hold character references, so nothing is lost when the target
// encoding lacks a character. Each string is written in both places and must come out alike.
TEST_F(WriterTest, CharactersTheEncodingCannotHoldBecomeReferencesInTextAndValues) {
  struct Case {
    const char* desc;
    uint32_t code_page;
    std::u16string text;
    std::string expected;
  };
  // The expected bytes are in the target encoding: U+0416 is the single byte C6 in windows-1251.
  // U+1F600 takes two UTF-16 units but must give one reference, &#x1F600;, not one for each half.
  // The last case makes sure that a real question mark is not mistaken for a substitute of an
  // unmappable character.
  const Case kCases[] = {
      {"CJK in Latin-1", 28591, u"\u00E9\u4E2D", "<a v=\"\xE9&#x4E2D;\">\xE9&#x4E2D;</a>"},
      {"a supplementary character in windows-1251", 1251, u"\u0416\U0001F600",
       "<a v=\"\xC6&#x1F600;\">\xC6&#x1F600;</a>"},
      {"Latin-1 in US-ASCII", 20127, u"caf\u00E9", "<a v=\"caf&#xE9;\">caf&#xE9;</a>"},
      {"a question mark stays one", 20127, u"?\u00FF?", "<a v=\"?&#xFF;?\">?&#xFF;?</a>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.WriterSettings().SetWriteBOM(false);
    // The encoding is chosen before InitStream, so it holds from the first byte on.
    writer.SetEncoding(c.code_page == 20127 ? text::EncodingHandle(text::Encoding::ASCII())
                                            : text::Encoding::EncodingFromCodePage(c.code_page));
    writer.InitStream(stream);
    writer.OpenElement(u"a", XMLWriterElementMode::kOpenOnly);
    writer.Attribute(u"v", c.text);
    writer.FinishOpenElement();
    writer.Text(c.text, false);
    writer.CloseElement(u"a", false);
    writer.ReleaseDocument();
    EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())), c.expected);
  }
}

// Names, comments, CDATA sections and processing instructions have no character references, since
// "&" has no special meaning there or is not allowed. A character that the encoding lacks must
// therefore be an error and not silently turn into something else.
TEST_F(WriterTest, CharactersTheEncodingCannotHoldFailWhereNoReferenceIsPossible) {
  const auto expect_error = [](const char* desc, const std::function<void(XMLWriter&)>& write,
                               const std::string& message) {
    SCOPED_TRACE(desc);
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.SetEncoding(text::Encoding::EncodingFromCodePage(28591));
    writer.InitStream(stream);
    try {
      write(writer);
      // Reached only when the write went through. FAIL leaves the lambda, not the test, so the
      // remaining constructs are still tried.
      FAIL() << "no error";
    } catch (const XmlWriterInvalidString& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  // The message quotes the string in UTF-8 whatever the output encoding is, so the character that
  // could not be written is still visible in it.
  expect_error("element name", [](XMLWriter& w) { w.OpenElement(u"\u4E2D"); },
               "The character U+4E2D cannot be written in the encoding iso-8859-1: \"\xE4\xB8\xAD\".");
  expect_error("attribute name", [](XMLWriter& w) { w.Attribute(u"a\u0416", u"v"); },
               "The character U+0416 cannot be written in the encoding iso-8859-1: \"a\xD0\x96\".");
  // A surrogate pair is reported as the one code point U+1F600.
  expect_error("comment", [](XMLWriter& w) { w.Comment(u"x \U0001F600"); },
               "The character U+1F600 cannot be written in the encoding iso-8859-1: "
               "\"x \xF0\x9F\x98\x80\".");
  expect_error("CDATA", [](XMLWriter& w) { w.CData(u"\u20AC", false); },
               "The character U+20AC cannot be written in the encoding iso-8859-1: \"\xE2\x82\xAC\".");
  expect_error("processing instruction", [](XMLWriter& w) { w.ProcessingInstruction(u"p", u"\u4E2D"); },
               "The character U+4E2D cannot be written in the encoding iso-8859-1: \"\xE4\xB8\xAD\".");
  // What the encoding holds is written as before.
  platform::MemoryStream stream;
  XMLWriter writer;
  writer.WriterSettings().SetWriteBOM(false);
  writer.SetEncoding(text::Encoding::EncodingFromCodePage(28591));
  writer.InitStream(stream);
  // U+00E9 exists in ISO-8859-1, so the same kind of construct passes and takes one byte, E9.
  writer.Comment(u"\u00E9");
  writer.ReleaseDocument();
  EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())), "<!--\xE9-->");
}

TEST_F(WriterTest, OtherConstructs) {
  NoBOM();
  writer_.DocType(u"r [<!ENTITY e \"x\">]");
  writer_.ProcessingInstruction(u"pi", u"data");
  // With empty data the space after the target is left out too, which gives <?pi?>.
  writer_.ProcessingInstruction(u"pi", u"");
  writer_.OpenElement(u"r", XMLWriterElementMode::kFinish);
  writer_.CData(u"<x>", false);
  writer_.EntityReference(u"e");
  // A name that starts with "#" is a character reference; its digits are checked in strict mode,
  // as the "#x2G" case below shows.
  writer_.EntityReference(u"#x41");
  // Raw text passes without escaping, so the caller answers for its well-formedness.
  writer_.RawText(u"<raw>");
  writer_.RawChar(u'!');
  writer_.CloseElement(u"r", false);
  EXPECT_EQ(Output(),
            "<!DOCTYPE r [<!ENTITY e \"x\">]><?pi data?><?pi?><r><![CDATA[<x>]]>&e;&#x41;"
            "<raw>!</r>");
}

// Strict mode refuses anything that would make the output ill-formed, and the message quotes the
// refused string. XMLWriter itself does not ask for an open element, so the attribute cases can
// run on an empty document.
TEST_F(WriterTest, StrictChecks) {
  struct Case {
    const char* desc;
    // Stored as a function because the same call is made twice, first in strict mode and then
    // without it.
    std::function<void(XMLWriter&)> write;
    const char* message;
  } cases[] = {
      {"element name", [](XMLWriter& w) { w.OpenElement(u"1a"); },
       "\"1a\" is not a valid element name."},
      {"attribute name", [](XMLWriter& w) { w.Attribute(u"a b", u"v"); },
       "\"a b\" is not a valid attribute name."},
      {"PI target", [](XMLWriter& w) { w.ProcessingInstruction(u"", u"x"); },
       "\"\" is not a valid processing instruction target."},
      {"PI content", [](XMLWriter& w) { w.ProcessingInstruction(u"pi", u"a?>b"); },
       "\"a?>b\" is not a valid processing instruction content."},
      {"comment", [](XMLWriter& w) { w.Comment(u"a--b"); },
       "\"a--b\" is not a valid comment text."},
      {"CDATA", [](XMLWriter& w) { w.CData(u"a]]>b"); }, "\"a]]>b\" is not a valid CData text."},
      {"entity", [](XMLWriter& w) { w.EntityReference(u"#x2G"); },
       "\"#x2G\" is not a valid entity."},
      // A control character in the message is escaped, as tolvane-xml --events writes it.
      {"text", [](XMLWriter& w) { w.Text(u"a\x01", false); }, "\"a\\x01\" is not a valid text."},
      // Comments, CDATA and PI content hold only the characters text may hold, or the
      // strict output would not load again.
      {"comment character", [](XMLWriter& w) { w.Comment(u"a\x04"); },
       "\"a\\x04\" is not a valid comment text."},
      {"CDATA character", [](XMLWriter& w) { w.CData(u"\x0B"); },
       "\"\\x0B\" is not a valid CData text."},
      {"PI character", [](XMLWriter& w) { w.ProcessingInstruction(u"pi", u"\xFFFE"); },
       "\"\xEF\xBF\xBE\" is not a valid processing instruction content."},
      {"attribute value", [](XMLWriter& w) { w.Attribute(u"a", u"\xFFFF"); },
       "\"\xEF\xBF\xBF\" is not a valid text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    platform::MemoryStream stream;
    XMLWriter writer;
    writer.InitStream(stream);
    try {
      c.write(writer);
      ADD_FAILURE() << "no exception";
    } catch (const XmlWriterInvalidString& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Without strict mode the same call writes its input unchanged.
    writer.WriterSettings().SetStrictXML(false);
    EXPECT_NO_THROW(c.write(writer));
  }
}

TEST_F(WriterTest, NonStrictCommentIsWrittenUnchanged) {
  NoBOM();
  Settings().SetStrictXML(false);
  writer_.Comment(u"a--b");
  EXPECT_EQ(Output(), "<!--a--b-->");
}

TEST_F(WriterTest, DefaultIndentLevelOnlyBeforeWriting) {
  NoBOM();
  Settings().SetIndentType(XMLIndentType::kIndent);
  // The level counts from the first element on, so <a/> is preceded by two spaces although it is
  // the root.
  writer_.SetDefaultIndentLevel(1);
  writer_.OpenElement(u"a", XMLWriterElementMode::kFinishClose);
  EXPECT_THROW(writer_.SetDefaultIndentLevel(2), XmlWriterException);
  try {
    // Called a second time only to get at the message, which EXPECT_THROW does not give access to.
    writer_.SetDefaultIndentLevel(2);
  } catch (const XmlWriterException& e) {
    EXPECT_STREQ(e.what(),
                 "You can't set the IndentLevel after something has been already written to "
                 "the document.");
  }
  EXPECT_EQ(Output(), "  <a/>");
  // A new document makes the level changeable again. It starts from the default of 1 set above,
  // which InitStream keeps.
  writer_.InitStream(stream_);
  EXPECT_EQ(writer_.IndentLevel(), 1);
  EXPECT_NO_THROW(writer_.SetDefaultIndentLevel(0));
}

// A record remembers whether the header of its element is still open, and from that it decides how
// the element is closed and what may still be written. The children here go through each opening
// mode in turn.
TEST_F(WriterTest, ElementRecordChoosesTheClosingForm) {
  NoBOM();
  XMLWriterElement root = writer_.OpenElementR(u"r", XMLWriterElementMode::kOpenOnly);
  root.Attribute(u"a", u"1");
  // Opening a child first finishes the header of the parent, so the ">" of <r a="1"> is written
  // here without an explicit call.
  XMLWriterElement empty = root.OpenElementR(u"e", XMLWriterElementMode::kOpenOnly);
  // The header of e is still open and nothing is inside, so it closes in the short form <e/>. For
  // f below, kFinish has already written the ">", so only <f></f> is possible.
  empty.CloseElement(false);
  XMLWriterElement finished = root.OpenElementR(u"f", XMLWriterElementMode::kFinish);
  finished.CloseElement(false);
  XMLWriterElement with_text = root.OpenElementR(u"t");
  with_text.Attribute(u"b", u"2");
  with_text.Text(u"x");
  // The text has finished the header, so an attribute comes too late. The element is still open,
  // which is why this is an XMLDOMException and not the XmlWriterException that closed records
  // give below.
  EXPECT_THROW(with_text.Attribute(u"c", u"3"), text::XMLDOMException);
  with_text.CloseElement(false);
  XMLWriterElement closed = root.OpenElementR(u"c", XMLWriterElementMode::kFinishClose);
  // kFinishClose completes the element at once, so its record has no owner from the start. The
  // record of root loses its owner only when it is closed.
  EXPECT_EQ(closed.Owner(), nullptr);
  root.CloseElement(false);
  EXPECT_EQ(root.Owner(), nullptr);
  // Records whose element is complete or closed: closing again does nothing, writing fails.
  root.CloseElement(false);
  closed.CloseElement(false);
  EXPECT_THROW(closed.Text(u"x"), XmlWriterException);
  EXPECT_THROW(root.Attribute(u"z", u"9"), XmlWriterException);
  EXPECT_THROW(empty.OpenElementR(u"g"), XmlWriterException);
  EXPECT_EQ(Output(), "<r a=\"1\"><e/><f></f><t b=\"2\">x</t><c/></r>");
}

// The message must name the attribute, its value and the element, so that the misplaced call can
// be found from the text alone.
TEST_F(WriterTest, AttributeAfterHeaderMessage) {
  XMLWriterElement e = writer_.OpenElementR(u"el");
  e.Text(u"x");
  try {
    e.Attribute(u"n", u"v");
    FAIL() << "no exception";
  } catch (const text::XMLDOMException& ex) {
    EXPECT_STREQ(ex.what(),
                 "You can't add an attribute n=\"v\" when the element header (\"el\") has been "
                 "finished.");
  }
}

TEST_F(WriterTest, DeclarationNamesTheEncoding) {
  writer_.SetEncoding(text::Encoding::BigEndianUnicode());
  Settings().SetWriteBOM(false);
  writer_.XMLDeclaration(true, u"1.0", u"yes");
  // The length of 10 is needed because the literal contains zero bytes: five characters, "<?xml",
  // at two bytes each, high byte first. The rest is converted by the encoding itself.
  EXPECT_EQ(Output(), std::string("\0<\0?\0x\0m\0l", 10) +
                          std::string(text::Encoding::BigEndianUnicode()->GetBytes(
                              u" version=\"1.0\" encoding=\"utf-16be\" standalone=\"yes\"?>")));
  platform::MemoryStream stream;
  XMLWriter writer;
  // Borrowed: the object stays the test's.
  const text::EncodingHandle unknown = text::Encoding::EncodingFromCodePage(936);
  writer.SetEncoding(unknown.get());
  EXPECT_FALSE(writer.OwnsEncoding());
  writer.WriterSettings().SetWriteBOM(false);
  writer.InitStream(stream);
  // The declaration for this encoding carries the code page number, 936, in place of a name.
  writer.XMLDeclaration(true, u"1.0", u"");
  writer.ReleaseDocument();
  EXPECT_EQ(std::string(stream.Memory(), static_cast<size_t>(stream.Size())),
            "<?xml version=\"1.0\" encoding=\"936\"?>");
}

// Assign must do more than copy the values: the writer is already bound, and it has to learn of
// the changed flag or the output would begin with the mark.
TEST_F(WriterTest, SettingsAssignFiresTheNotification) {
  XMLWriterSettings source;
  source.SetWriteBOM(false);
  source.SetIndentString(u"\t");
  source.SetIndentType(XMLIndentType::kIndent);
  Settings().Assign(source);
  EXPECT_EQ(Settings().IndentString(), u"\t");
  writer_.OpenElement(u"a", XMLWriterElementMode::kFinishClose);
  EXPECT_EQ(Output(), "<a/>");  // the BOM flag reached the text writer
}

// What the writer escapes, the tokenizer reads back unchanged.
TEST_F(WriterTest, OutputReadsBackThroughTheTokenizer) {
  // Holds each character that text or a value must escape, both kinds of quotes, a two-byte
  // character, a surrogate pair and the sequence "]]>".
  const std::u16string text = u"a<b>&c \"q\" 'p' \u00E9\U0001F600 ]]>";
  writer_.XMLDeclaration(true, u"1.0", u"");
  XMLWriterElement root = writer_.OpenElementR(u"r");
  root.Attribute(u"v", text);
  root.Text(text);
  root.CloseElement(false);
  std::string bytes = Output();
  XMLReader reader;
  reader.InitBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  XMLReaderToken* token;
  std::u16string attribute, content;
  // Each assignment replaces the one before, so the comparison below also requires that the
  // content arrives as a single text token.
  while (reader.ReadNextToken(token)) {
    if (token->token_type == XMLReaderTokenType::kAttribute) attribute = token->token_value;
    if (token->token_type == XMLReaderTokenType::kText) content = token->token_value;
  }
  // The loop ends in the same way on an error, so this check is what shows that the whole document
  // was read.
  EXPECT_EQ(reader.ParseError(), nullptr);
  EXPECT_EQ(attribute, text);
  EXPECT_EQ(content, text);
}

}  // namespace
}  // namespace tolvane::xml
