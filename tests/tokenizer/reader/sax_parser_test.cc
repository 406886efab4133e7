/*
 * Runs the SAX parser over documents given as strings, byte buffers and streams, and checks what
 * its handlers receive. Handlers run inside the parse call, so the tests collect results in locals
 * captured by reference and compare them once the call returns. The event-order tests turn events
 * into text lines and compare whole lists, so a missing, extra, split or misplaced event fails.
 * Tests that put their expectations inside a handler also count its calls, because those
 * expectations would pass unnoticed if the handler never ran.
 */
#include "tokenizer/reader/sax_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "platform/code_pages.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::xml {
namespace {

using Events = std::vector<std::string>;

// Expected lists are written as UTF-8 bytes, so the parser's UTF-16 names and texts are converted
// before they go into a line.
std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// Records every event as one line, with the node path where it matters.
struct Recorder {
  // Grows across parses until a test clears it, so a recorder used for a second document still
  // holds the lines of the first.
  Events events;
  // The handlers capture this, so the recorder must stay at the same address and outlive every
  // parse that uses them.
  void Attach(SAXParser& parser) {
    parser.SetOnStartDocument([this](SAXParser&) { events.push_back("StartDocument"); });
    parser.SetOnEndDocument([this](SAXParser&) { events.push_back("EndDocument"); });
    parser.SetOnCharacters([this](SAXParser&, const std::u16string& text) {
      events.push_back("Characters [" + U8(text) + "]");
    });
    parser.SetOnComment([this](SAXParser&, const std::u16string& text) {
      events.push_back("Comment [" + U8(text) + "]");
    });
    parser.SetOnProcessingInstruction(
        [this](SAXParser&, const std::u16string& target, const std::u16string& content) {
          events.push_back("PI " + U8(target) + " [" + U8(content) + "]");
        });
    parser.SetOnStartElement(
        [this](SAXParser& p, const std::u16string& name, SAXAttributes& attributes) {
          std::string line = "StartElement " + U8(name);
          for (SAXAttribute* a : attributes) {
            line += " " + U8(a->AttrName()) + "=" + U8(a->AttrValue());
          }
          // The path is read while the event is being delivered, which shows when it changes. In
          // "<r><a/><b>" the start of b gives "@r/b", but the empty a gives "@r" at both its start
          // and its end, since an empty element does not join the path.
          events.push_back(line + " @" + U8(p.NodePathAsString()));
        });
    parser.SetOnEndElement([this](SAXParser& p, const std::u16string& name) {
      // By now the closing element has already left the path, so the end of the root shows a bare
      // "@".
      events.push_back("EndElement " + U8(name) + " @" + U8(p.NodePathAsString()));
    });
  }
};

// Parser and recorder are new for each call, so no state carries over from one case to the next.
Events Parse(const std::string& xml, bool* result = nullptr) {
  SAXParser parser;
  Recorder recorder;
  recorder.Attach(parser);
  bool ok = parser.ParseXML_UTF8(xml);
  if (result) *result = ok;
  // The error is read after the parse returns, so its line comes last, even after EndDocument.
  if (parser.ParseError()) recorder.events.push_back("ERROR " + parser.ParseError()->Reason());
  return recorder.events;
}

struct EventCase {
  const char* desc;
  std::string xml;
  Events events;
};

// Each list is the complete output for its input. Empty input gives no StartDocument at all. After
// the wrong end tag neither b nor r gets an EndElement, yet EndDocument still arrives. A reference
// that is expanded joins the text around it, so x&amp;y is one event.
const EventCase kEventCases[] = {
    {"empty input", "", {}},
    {"only an empty root",
     "<r/>",
     {"StartDocument", "StartElement r @", "EndElement r @", "EndDocument"}},
    {"text runs with white space, line breaks as CR LF",
     "<r a=\"1\">\n <c/>x&amp;y</r>",
     {"StartDocument", "StartElement r a=1 @r", "Characters [\r\n ]", "StartElement c @r",
      "EndElement c @r", "Characters [x&y]", "EndElement r @", "EndDocument"}},
    {"white space before the root gives no event, a comment and a PI do",
     " \n<!--c-->\n<?pi x?><r/>",
     {"Comment [c]", "PI pi [x]", "StartDocument", "StartElement r @", "EndElement r @",
      "EndDocument"}},
    {"other text before the root comes before the start of the document",
     "x<r/>",
     {"Characters [x]", "StartDocument", "StartElement r @", "EndElement r @", "EndDocument"}},
    {"CDATA is its own characters event",
     "<r>a<![CDATA[<b>]]>c</r>",
     {"StartDocument", "StartElement r @r", "Characters [a]", "Characters [<b>]", "Characters [c]",
      "EndElement r @", "EndDocument"}},
    {"nothing after the document element",
     "<r/><!--after-->",
     {"StartDocument", "StartElement r @", "EndElement r @", "EndDocument"}},
    {"wrong end tag: events before it, then the end of the document",
     "<r><a/><b></c></r>",
     {"StartDocument", "StartElement r @r", "StartElement a @r", "EndElement a @r",
      "StartElement b @r/b", "EndDocument",
      "ERROR Trying to close wrong element. Close=\"c\", open element=\"b\"."}},
};

TEST(SAXParserTest, EventOrder) {
  for (const EventCase& c : kEventCases) {
    // Adds the row's description to a failure message. EXPECT_EQ does not stop the loop, so one
    // run reports every failing row.
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(Parse(c.xml), c.events);
  }
}

TEST(SAXParserTest, ResultFollowsTheParseError) {
  // The expected results go true, false, true from a start of false, so a call that left ok
  // unwritten would fail.
  bool ok = false;
  Parse("<r/>", &ok);
  EXPECT_TRUE(ok);
  Parse("<r><a></b></r>", &ok);
  EXPECT_FALSE(ok);
  // Empty input has no events, but it is not an error either.
  Parse("", &ok);
  EXPECT_TRUE(ok);
}

TEST(SAXParserTest, UnexpandedReferencesArriveAsTheirOwnCharacters) {
  SAXParser parser;
  // With expansion on, the same text would arrive as the single run "a<b". With it off, the
  // reference splits the run into three events, the middle one holding its character.
  parser.ReaderSettings().SetExpandEntities(false);
  Recorder recorder;
  recorder.Attach(parser);
  EXPECT_TRUE(parser.ParseXML(u"<r>a&lt;b</r>"));
  EXPECT_EQ(recorder.events,
            (Events{"StartDocument", "StartElement r @r", "Characters [a]", "Characters [<]",
                    "Characters [b]", "EndElement r @", "EndDocument"}));
}

TEST(SAXParserTest, DeclaredEncodingWithTheAttributeListAttached) {
  // The byte E9 is é in ISO-8859-1 and is not valid UTF-8 where it stands here. The C3 A9 expected
  // in both the attribute and the text can come only from applying the declared encoding.
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<r a=\"\xE9\" b=\"2\">\xE9</r>";
  SAXParser parser;
  Recorder recorder;
  recorder.Attach(parser);
  EXPECT_TRUE(parser.ParseBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  EXPECT_EQ(recorder.events, (Events{"StartDocument", "StartElement r a=\xC3\xA9 b=2 @r",
                                     "Characters [\xC3\xA9]", "EndElement r @", "EndDocument"}));
}

TEST(SAXParserTest, StopParsingInAnEmptyElement) {
  SAXParser parser;
  Recorder recorder;
  recorder.Attach(parser);
  // auto makes a copy of the recorder's handler, so it can still be called once the next statement
  // has replaced it in the parser.
  auto record_start = parser.OnStartElement();
  parser.SetOnStartElement(
      [&](SAXParser& p, const std::u16string& name, SAXAttributes& attributes) {
        record_start(p, name, attributes);
        // The stop is asked for during the start of a. The end of that empty element is still
        // delivered, but b, the end of r and EndDocument are not, and the result stays true
        // because stopping is not a parse error.
        if (name == u"a") p.StopParsing();
      });
  EXPECT_TRUE(parser.ParseXML_UTF8("<r><a/><b/></r>"));
  EXPECT_TRUE(parser.ParsingStopped());
  EXPECT_EQ(recorder.events,
            (Events{"StartDocument", "StartElement r @r", "StartElement a @r", "EndElement a @r"}));
  // The next parse starts afresh.
  recorder.events.clear();
  // The wrapping handler is still attached, but x is not a, so this document runs to its end.
  EXPECT_TRUE(parser.ParseXML_UTF8("<x/>"));
  EXPECT_FALSE(parser.ParsingStopped());
  EXPECT_EQ(recorder.events.back(), "EndDocument");
}

TEST(SAXParserTest, AttributeLookups) {
  SAXParser parser;
  int calls = 0;
  // The name a stands at positions 0 and 2. Lookups by name give the first, Count includes both,
  // and only the position reaches the second. Names are matched by case.
  parser.SetOnStartElement([&](SAXParser&, const std::u16string&, SAXAttributes& a) {
    ++calls;
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.IndexOf(u"a"), 0);
    EXPECT_EQ(a.IndexOf(u"b"), 1);
    EXPECT_EQ(a.IndexOf(u"A"), -1);
    EXPECT_TRUE(a.Has(u"b"));
    EXPECT_FALSE(a.Has(u"c"));
    EXPECT_EQ(a.Get(u"a"), u"1");
    // Get gives an empty string for a missing name, so it cannot tell that from an empty value.
    // Has and Find can.
    EXPECT_EQ(a.Get(u"c"), u"");
    EXPECT_EQ(a.GetDef(u"c", u"d"), u"d");
    EXPECT_EQ(a.GetDef(u"b", u"d"), u"x");
    // Starts non-empty to show that a failed Find clears the variable instead of leaving it alone.
    std::u16string value = u"stale";
    EXPECT_FALSE(a.Find(u"c", value));
    EXPECT_EQ(value, u"");
    EXPECT_TRUE(a.Find(u"a", value));
    EXPECT_EQ(value, u"1");
    EXPECT_EQ(a.Items(2)->AttrValue(), u"2");
  });
  EXPECT_TRUE(parser.ParseXML_UTF8("<r a=\"1\" b=\"x\" a=\"2\"/>"));
  EXPECT_EQ(calls, 1);
}

TEST(SAXParserTest, ManyAttributesUseTheHashIndexWithTheSameResults) {
  std::string xml = "<r";
  for (int i = 0; i < 299; ++i) xml += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
  xml += " a5=\"dup\"/>";
  SAXParser parser;
  int calls = 0;
  parser.SetOnStartElement([&](SAXParser&, const std::u16string&, SAXAttributes& a) {
    ++calls;
    // A failed ASSERT leaves only this lambda, not the test, and the parse goes on. Positions 0 to
    // 298 hold a0 to a298, and 299 holds the repeated a5, which must not hide the first.
    ASSERT_EQ(a.Count(), 300);
    EXPECT_EQ(a.IndexOf(u"a5"), 5);
    EXPECT_EQ(a.Get(u"a5"), u"v5");
    EXPECT_EQ(a.IndexOf(u"a298"), 298);
    EXPECT_EQ(a.IndexOf(u"a299"), -1);
    EXPECT_EQ(a.IndexOf(u"A5"), -1);
    // Samples nine names, from a0 to a296.
    for (int i = 0; i < 299; i += 37) {
      std::u16string name = u"a";
      for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
      EXPECT_EQ(a.IndexOf(name), i);
    }
  });
  EXPECT_TRUE(parser.ParseXML_UTF8(xml));
  EXPECT_EQ(calls, 1);
}

TEST(SAXParserTest, HashIndexFindsTheNamesAfterRepeatedOnes) {
  // Past 256 attributes, names that follow repeated ones are found at their own positions.
  std::string xml = "<r";
  for (int i = 0; i < 260; ++i) xml += " a=\"" + std::to_string(i) + "\"";
  // Each pass adds two attributes after the first 260, so b0 is at 260, b17 at 294 and b39 at 260
  // + 2 * 39 = 338, with 340 in all.
  for (int i = 0; i < 40; ++i)
    xml += " b" + std::to_string(i) + "=\"" + std::to_string(i) + "\" a=\"x\"";
  xml += "/>";
  SAXParser parser;
  int calls = 0;
  parser.SetOnStartElement([&](SAXParser&, const std::u16string&, SAXAttributes& a) {
    ++calls;
    ASSERT_EQ(a.Count(), 340);
    EXPECT_EQ(a.IndexOf(u"a"), 0);
    EXPECT_EQ(a.Get(u"a"), u"0");
    EXPECT_EQ(a.IndexOf(u"b0"), 260);
    EXPECT_EQ(a.IndexOf(u"b39"), 338);
    EXPECT_EQ(a.Get(u"b17"), u"17");
    EXPECT_EQ(a.IndexOf(u"b40"), -1);
  });
  EXPECT_TRUE(parser.ParseXML_UTF8(xml));
  EXPECT_EQ(calls, 1);
}

TEST(SAXParserTest, NamesChosenToCollideMoveTheIndexToTheKeyedHash) {
  // Blocks "aa" and "bm" change the name hash alike, so all these names share one hash.
  const int n = 4000;
  auto name = [](int i) {
    std::string s = "x";
    // Writes the low 16 bits of i as blocks, highest bit first, so every i below 65536 gives a
    // different name of 33 characters. For 7 that is x, thirteen "aa" and three "bm".
    for (int bit = 15; bit >= 0; --bit) s += (i >> bit) & 1 ? "bm" : "aa";
    return s;
  };
  std::string xml = "<r";
  for (int i = 0; i < n; ++i) xml += " " + name(i) + "=\"" + std::to_string(i) + "\"";
  xml += " " + name(7) + "=\"again\"/>";
  SAXParser parser;
  int calls = 0;
  parser.SetOnStartElement([&](SAXParser&, const std::u16string&, SAXAttributes& a) {
    ++calls;
    ASSERT_EQ(a.Count(), n + 1);
    EXPECT_TRUE(a.IndexUsesKeyedHash());
    for (int i = 0; i < n; i += 7) {
      const std::u16string wide = platform::Utf8ToUtf16(name(i));
      // ASSERT ends the loop at the first wrong position, so one broken index does not report
      // hundreds of failures.
      ASSERT_EQ(a.IndexOf(wide), i);
      ASSERT_EQ(U8(a.Get(wide)), std::to_string(i));
    }
    EXPECT_EQ(a.Get(platform::Utf8ToUtf16(name(7))), u"7");
    EXPECT_EQ(a.IndexOf(u"xaa"), -1);
  });
  EXPECT_TRUE(parser.ParseXML_UTF8(xml));
  EXPECT_EQ(calls, 1);
  // Ordinary names stay on the plain hash.
  std::string plain = "<r";
  for (int i = 0; i < 1000; ++i) plain += " a" + std::to_string(i) + "=\"\"";
  plain += "/>";
  // The same parser is used on purpose: the keyed hash chosen for the colliding names must not
  // stay in force for the next element.
  parser.SetOnStartElement([&](SAXParser&, const std::u16string&, SAXAttributes& a) {
    ++calls;
    EXPECT_FALSE(a.IndexUsesKeyedHash());
    EXPECT_EQ(a.IndexOf(u"a999"), 999);
  });
  EXPECT_TRUE(parser.ParseXML_UTF8(plain));
  EXPECT_EQ(calls, 2);
}

TEST(SAXParserTest, LargeTextArrivesWholeAndTheNextTextAfterIt) {
  // Past the size from which the tokenizer hands its text over instead of copying it.
  const std::string big = std::string(3u << 20, 'x') + "y";
  SAXParser parser;
  std::vector<std::u16string> texts;
  parser.SetOnCharacters(
      [&](SAXParser&, const std::u16string& text) { texts.push_back(text); });
  // The short text shows that the tokenizer still works after giving its text away, and the second
  // large one that it can do so again.
  ASSERT_TRUE(parser.ParseXML_UTF8("<r>" + big + "<a/>small<b/>" + big + "</r>"));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(U8(texts[0]), big);
  EXPECT_EQ(texts[1], u"small");
  EXPECT_EQ(U8(texts[2]), big);
}

TEST(SAXParserTest, IterationOverAttributes) {
  SAXParser parser;
  std::vector<std::string> seen;
  parser.SetOnStartElement([&](SAXParser&, const std::u16string& name, SAXAttributes& a) {
    std::string order;
    // A null pointer starts at the first attribute with GetNext and at the last with GetPrevious.
    // Stepping past the end sets it back to null, so the same p can then run the other way: "abc",
    // then "cba".
    SAXAttribute* p = nullptr;
    while (a.GetNext(p)) order += U8(p->AttrName());
    EXPECT_EQ(p, nullptr);
    order += "|";
    while (a.GetPrevious(p)) order += U8(p->AttrName());
    order += "|";
    auto e = a.GetEnumerator();
    while (e->MoveNext()) order += U8(e->Current()->AttrValue());
    order += "|";
    order += a.First() ? U8(a.First()->AttrName()) : "none";
    order += a.Last() ? U8(a.Last()->AttrName()) : "none";
    // Positions outside the current attributes, a new enumerator's included, are refused
    // (spare records still hold the attributes of the element before).
    EXPECT_THROW(a.Items(a.Count()), platform::ListIndexError);
    // A new enumerator stands before the first attribute and has no current one until MoveNext
    // succeeds.
    EXPECT_THROW(a.GetEnumerator()->Current(), platform::ListIndexError);
    // A pointer that is not one of the attributes does not step.
    if (a.Count() > 0) {
      SAXAttribute stranger;
      // The refused step must also leave the caller's pointer as it was.
      SAXAttribute* q = &stranger;
      EXPECT_FALSE(a.GetNext(q));
      EXPECT_EQ(q, &stranger);
    }
    seen.push_back(U8(name) + ":" + order);
  });
  // The order of the elements matters: e has no attributes but follows r, which had three, so the
  // range checks meet records that are already filled.
  EXPECT_TRUE(parser.ParseXML_UTF8("<r a=\"1\" b=\"2\" c=\"3\"><e/></r>"));
  EXPECT_EQ(seen, (std::vector<std::string>{"r:abc|cba|123|ac", "e:|||nonenone"}));
}

TEST(SAXParserTest, ParseStreamWithoutHandlersReleasesTheInput) {
  std::string packet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET "
      "Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"id\" fieldtype=\"i4\"/></FIELDS>"
      "<PARAMS AUTOINCVALUE=\"3\"/></METADATA><ROWDATA><ROW id=\"1\" name=\"a&amp;b\"/>"
      "<ROW id=\"2\" descr=\"&lt;b&gt;x&lt;/b&gt;&#13;&#10;\"/></ROWDATA></DATAPACKET>";
  platform::CustomMemoryStream stream(packet.data(), static_cast<int64_t>(packet.size()));
  SAXParser parser;
  EXPECT_TRUE(parser.ParseStream(stream));
  EXPECT_EQ(parser.ParseError(), nullptr);
  // The size can still be asked for after the parse has ended.
  EXPECT_EQ(parser.StreamSize(), static_cast<int64_t>(packet.size()));
}

// The events, the result and the parse error with its position and excerpt.
Events ParseStreamRecorded(platform::Stream& stream) {
  SAXParser parser;
  Recorder recorder;
  recorder.Attach(parser);
  const bool ok = parser.ParseStream(stream);
  // Result and error become lines of the same list, so one comparison between two streams covers
  // all of them.
  recorder.events.push_back(ok ? "true" : "false");
  if (const auto& e = parser.ParseError()) {
    recorder.events.push_back("ERROR " + e->Reason() + " at " + std::to_string(e->Line()) +
                              ":" + std::to_string(e->LinePos()) + " [" + U8(e->SrcText()) +
                              "] " + std::to_string(e->SrcTextPos()));
  }
  return recorder.events;
}

// The text's UTF-16 bytes behind their byte-order mark.
std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  const uint32_t code_page = big_endian ? platform::kCodePageUtf16BE : platform::kCodePageUtf16LE;
  // The marks contain no zero byte, so they survive as C strings. The encoded text does contain
  // zero bytes, which std::string keeps because it goes by length.
  return (big_endian ? "\xFE\xFF" : "\xFF\xFE") + platform::WideToMultiByte(code_page, text);
}

// A document that spans several of the reader's 16 KB blocks parses from a stream that
// cannot seek as from the same bytes in memory: the same events, the same result, the same
// error at the same line and column with the same excerpt. Rows of an odd length put
// multi-byte UTF-8 characters and UTF-16 surrogate pairs across the block seams.
TEST(SAXParserTest, StreamsThatCannotSeekParseAsTheirBytesInMemory) {
  // A row is 26 UTF-16 units but 33 bytes in UTF-8. Since 16384 is 496 * 33 + 16, each block seam
  // falls 16 bytes further along the row than the one before and so cuts it at a different place.
  std::u16string rows;
  while (rows.size() < 40000) rows += u"<e a=\"\u00E9\u4E2D\">\U0001F600 x\u20AC&amp;</e>\r\n";
  const std::string utf8_rows = U8(rows);
  std::string latin1_rows;
  while (latin1_rows.size() < 40000) latin1_rows += "<e a=\"\xE9\">caf\xE9 &lt;</e>\n";
  struct Case {
    const char* desc;
    std::string bytes;
  };
  // The big-endian row is present only in builds without TOLVANE_8BIT.
  const Case kCases[] = {
      {"UTF-8", "<?xml version=\"1.0\"?>\n<r>" + utf8_rows + "</r>"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF<r>" + utf8_rows + "</r>"},
      {"UTF-16 LE", Utf16Bytes(u"<r>" + rows + u"</r>", false)},
#ifndef TOLVANE_8BIT
      {"UTF-16 BE", Utf16Bytes(u"<r>" + rows + u"</r>", true)},
#endif
      {"the declared encoding read again from the start",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<r>" + latin1_rows + "</r>"},
      {"an error in the third block", "<r>" + utf8_rows + "<a></b></r>"},
      {"elements left open at the end", "<r>" + utf8_rows + "<a>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    // Keeps the test meaningful: an input that fitted in two blocks would cross too few seams.
    ASSERT_GT(c.bytes.size(), 2u * 16384u);
    platform::CustomMemoryStream memory(c.bytes.data(), int64_t(c.bytes.size()));
    const Events expected = ParseStreamRecorded(memory);
    // One size is below the 16384-byte block and one just above it, and neither divides it evenly,
    // so chunk ends and block ends do not keep falling together.
    for (int64_t chunk : {int64_t{1000}, int64_t{16384 + 7}}) {
      SCOPED_TRACE(chunk);
      fuzz::ChunkStream pipe(c.bytes, chunk, /*sequential=*/true);
      EXPECT_EQ(ParseStreamRecorded(pipe), expected);
    }
  }
}

TEST(SAXParserTest, ExceptionsLeaveTheParse) {
  SAXParser parser;
  parser.SetOnStartElement([](SAXParser&, const std::u16string&, SAXAttributes&) {
    throw std::runtime_error("handler failed");
  });
  EXPECT_THROW(parser.ParseXML_UTF8("<r/>"), std::runtime_error);
  // Passing null removes the throwing handler. If it stayed, the next parse would end with its
  // exception instead of the structure error.
  parser.SetOnStartElement(nullptr);
  parser.ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  // Under kRaise the error is thrown out of the call instead of coming back as false, and
  // ParseError still holds it afterwards.
  EXPECT_THROW(parser.ParseXML_UTF8("<r></s>"), XMLReaderInvalidStructure);
  ASSERT_NE(parser.ParseError(), nullptr);
  EXPECT_EQ(parser.ParseError()->ErrorCode(), 3);
  EXPECT_THROW(parser.ParseFile("/nonexistent/doc.xml"), platform::FileOpenError);
}

TEST(SAXParserTest, ParsesOneDocumentAfterAnother) {
  SAXParser parser;
  // The undeclared entity leaves an error behind, which the next parse has to clear.
  EXPECT_FALSE(parser.ParseXML_UTF8("<r>&x;</r>"));
  EXPECT_NE(parser.ParseError(), nullptr);
  EXPECT_TRUE(parser.ParseXML_UTF8("<r/>"));
  EXPECT_EQ(parser.ParseError(), nullptr);
  text::ByteArray bytes{'<', 'b', '/', '>'};
  EXPECT_TRUE(parser.ParseBuffer(bytes));
  EXPECT_TRUE(parser.ParseBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
}

TEST(SAXParserTest, MillionDeepDocument) {
  const int depth = 1000000;
  std::string xml;
  // Each level takes 7 characters, 3 for the start tag and 4 for the end tag, so the string never
  // has to grow.
  xml.reserve(depth * 7);
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  SAXParser parser;
  int starts = 0, ends = 0, deepest = 0;
  // Counts instead of recording lines: a path string in each start event would add up to about
  // 10^12 characters over a million levels. Parsing that recursed once per level would be likely
  // to run out of stack here.
  parser.SetOnStartElement([&](SAXParser& p, const std::u16string&, SAXAttributes&) {
    ++starts;
    if (p.NodePathCount() > deepest) deepest = p.NodePathCount();
  });
  parser.SetOnEndElement([&](SAXParser&, const std::u16string&) { ++ends; });
  EXPECT_TRUE(parser.ParseXML_UTF8(xml));
  EXPECT_EQ(starts, depth);
  EXPECT_EQ(ends, depth);
  EXPECT_EQ(deepest, depth);
}

}  // namespace
}  // namespace tolvane::xml
