// Reading a memory stream in place must be indistinguishable from reading any other stream
// through the sliding window: the same events, values, error, partial tree and final stream
// position, for inputs whose constructs cross the window's seams or outgrow it.
#include "compactxml/xml_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "chunk_stream.h"
#include "compactxml/xml_document.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {
namespace {

// Events, error, tree and position of one load, as one text that can be compared.
struct Outcome {
  // Stays empty when no handlers are installed, so it only says something between two loads that
  // both had them.
  std::string events;
  // The message of the XMLDocError that ended the load, or empty when none was thrown.
  std::string error;
  // Filled in DOM mode only. After a failed load it holds whatever part of the tree had been built
  // by then.
  std::string tree;
  // Starts at -1, which no real stream offset can equal.
  int64_t position = -1;
};

// Each text is preceded by its length, so two different splits never log the same line: path "ab"
// with text "c" gives 2:ab1:c, while "a" with "bc" gives 1:a2:bc. Without the lengths, separators
// inside parsed data could hide a difference.
void Log(std::string& log, const char* kind, const std::string& a, const std::string& b = {}) {
  log += kind;
  log += std::to_string(a.size()) + ':' + a + std::to_string(b.size()) + ':' + b + '\n';
}

// The handlers keep a reference to log, so the string must outlive every load of this document.
// Installing them also changes how the parser works, which is why the tests run loads with and
// without them.
void Record(XMLDocument& document, std::string& log) {
  document.SetOnParseStartDocument([&log](XMLDocument&) { log += "S\n"; });
  document.SetOnParseEndDocument([&log](XMLDocument&) { log += "E\n"; });
  document.SetOnParseProcessingInstruction(
      [&log](XMLDocument&, const std::string& path, const std::string& target,
             const std::string& data) { Log(log, "P", path, target + '|' + data); });
  document.SetOnParseStartElement([&log](XMLDocument&, const std::string& path,
                                         const std::string& name, const Strings& attributes) {
    std::string all = name;
    // Attributes are joined in list order, so a missing, extra or reordered attribute changes the
    // logged line.
    for (int i = 0; i < attributes.Count(); ++i) all += '|' + attributes[i];
    Log(log, "<", path, all);
  });
  document.SetOnParseEndElement(
      [&log](XMLDocument&, const std::string& path, const std::string& name) {
        Log(log, ">", path, name);
      });
  document.SetOnParseText(
      [&log](XMLDocument&, const std::string& path, const std::string& s) { Log(log, "T", path, s); });
  document.SetOnParseComment(
      [&log](XMLDocument&, const std::string& path, const std::string& s) { Log(log, "C", path, s); });
  document.SetOnParseCData(
      [&log](XMLDocument&, const std::string& path, const std::string& s) { Log(log, "D", path, s); });
}

// Runs one load on a fresh document and gathers everything observable about it. Only XMLDocError
// is turned into data; another kind of exception leaves this function and fails the test. The
// stream belongs to the caller and is left where the load stopped.
Outcome Load(platform::Stream& stream, bool sax_mode, bool with_handlers, int64_t start) {
  Outcome out;
  XMLDocument document(false);
  if (with_handlers) Record(document, out.events);
  // Set on every call, so it does not matter where the caller's stream stood before, for example
  // after it was filled by writing.
  stream.SetPosition(start);
  try {
    document.LoadFromStream(stream, sax_mode);
  } catch (const XMLDocError& e) {
    // The failure is recorded, not passed on, so that the events logged before it, the stop
    // position and the partial tree can still be compared.
    out.error = e.what();
  }
  out.position = stream.Position();
  if (!sax_mode) {
    // A partial tree may refuse to be saved. The refusal becomes the tree's text, so two loads
    // agree only if both trees are unsaveable for the same reason.
    try {
      document.SaveToXML(out.tree);
    } catch (const XMLDocError& e) {
      out.tree = std::string("unsaveable: ") + e.what();
    }
  }
  return out;
}

// Loads the same bytes in SAX and DOM mode, with and without handlers, and checks two kinds of
// memory stream against one window load each time, which makes eight comparisons per input. The
// window's outcome is the reference, so a mistake common to both ways of reading does not show
// here.
void ExpectSameOutcomes(const std::string& bytes, int64_t start) {
  for (bool sax_mode : {true, false}) {
    for (bool with_handlers : {true, false}) {
      SCOPED_TRACE(std::string(sax_mode ? "SAX" : "DOM") + (with_handlers ? " with handlers" : ""));
      // The size argument is one more than the input's length, so it is still 1 for an empty
      // input.
      fuzz::ChunkStream window(bytes, static_cast<int64_t>(bytes.size()) + 1);
      const Outcome expected = Load(window, sax_mode, with_handlers, start);
      platform::CustomMemoryStream view(bytes.data(), static_cast<int64_t>(bytes.size()));
      platform::MemoryStream owned;
      owned.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      for (platform::Stream* in_place : {static_cast<platform::Stream*>(&view),
                                          static_cast<platform::Stream*>(&owned)}) {
        // The non-fatal checks below let one run report every part of the outcome that differs,
        // not just the first.
        const Outcome got = Load(*in_place, sax_mode, with_handlers, start);
        EXPECT_EQ(got.error, expected.error);
        EXPECT_EQ(got.events, expected.events);
        EXPECT_EQ(got.tree, expected.tree);
        EXPECT_EQ(got.position, expected.position);
      }
    }
  }
}

// Zero times gives the empty string.
std::string Repeat(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Without a start-element handler the tree takes values without references straight from
// the input; with one, through the attribute list. Both must give the same tree.
TEST(XmlParserInPlaceTest, TreeIsTheSameWithAndWithoutAStartElementHandler) {
  // Twice the read buffer, so the value cannot fit into it whole.
  const std::string long_value(2 * kXmlReadBufferSize, 'w');
  // The inputs mix plain values, which can be taken directly, with values that need decoding,
  // sometimes in one tag. In the windows-1251 case the byte E0 and the reference &#1072; stand for
  // the same Cyrillic letter, so a raw byte and a reference must both come out right.
  const std::string cases[] = {
      "<a b=\"1\" c='x &amp; y' d=\"\" e=\"&#1078;\"><i b=\"2\" b=\"3\"/></a>",
      "<a x:b=\"1\" b=\"2\" c=\"" + long_value + "\"/>",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a b=\"\xE0\" c=\"&#1072;\"/>",
      "<a b = \"spaced\" c=\"1\"/>",
  };
  for (const std::string& bytes : cases) {
    // Cut to 60 characters because one case holds a value of two buffer lengths.
    SCOPED_TRACE(bytes.substr(0, 60));
    platform::CustomMemoryStream plain(bytes.data(), static_cast<int64_t>(bytes.size()));
    platform::CustomMemoryStream watched(bytes.data(), static_cast<int64_t>(bytes.size()));
    const Outcome without = Load(plain, false, false, 0);
    const Outcome with = Load(watched, false, true, 0);
    EXPECT_EQ(without.error, with.error);
    EXPECT_EQ(without.tree, with.tree);
    // Two empty trees would compare equal and prove nothing, so a tree must really have been
    // saved.
    EXPECT_FALSE(without.tree.empty());
  }
  XMLDocument document(false);
  document.LoadFromXML("<a b=\"x &lt; y\" c=\"plain\"/>");
  std::string saved;
  document.SaveToXML(saved);
  // The reference is decoded on loading and escaped again on saving, where < is written by its
  // code, 60. Finding &#60; and not &lt; shows that the value was decoded, while the plain value
  // beside it is unchanged.
  EXPECT_NE(saved.find("b=\"x &#60; y\" c=\"plain\""), std::string::npos) << saved;
}

// With no handler the parser does not build the attribute list or decode text, only checks
// them: every input must still fail, with the same message and stream position, exactly
// where a load whose handlers see everything fails.
TEST(XmlParserInPlaceTest, SaxWithoutHandlersFailsWhereSaxWithThemFails) {
  const char* const cases[] = {
      "<a x='1' y=\"2\"/><b z=\"&amp;&#1078;\">t &lt;</b>",
      "<a x =\"1\" z=\"3\"/>",
      "<a x =\"1\"/>",
      "<a x=\"1\"y=\"2\"/>",
      "<a x=1/>",
      "<a x=\"1'/>",
      "<a x/>",
      "<a b\"\"=\"1\"/>",
      "<a x=\"1 > 2\"/>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a v=\"x\"/>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>text</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a> \r\n<b/></a>",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a v=\"\xE0\">\xE1</a>",
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    // More input follows each construct, so a parser that stops at the error and one that runs on
    // to the end leave different positions.
    const std::string bytes = std::string(xml) + "<tail/>";
    // Every case begins with <, so a start of 1 drops that character and the parser meets the rest
    // of the markup from its middle.
    for (int64_t start : {int64_t{0}, int64_t{1}}) {
      platform::CustomMemoryStream watched(bytes.data(), static_cast<int64_t>(bytes.size()));
      platform::CustomMemoryStream silent(bytes.data(), static_cast<int64_t>(bytes.size()));
      const Outcome with = Load(watched, true, true, start);
      const Outcome without = Load(silent, true, false, start);
      // Events are not compared, since the load without handlers has none to record.
      EXPECT_EQ(without.error, with.error);
      EXPECT_EQ(without.position, with.position);
    }
  }
}

// Building the tree with no element handler, a start tag in the common form is read in
// one pass and everything else the general way; with a handler every tag goes the general
// way. Each form must give the same tree, error and stream position both ways, read in
// place and through the window.
TEST(XmlParserInPlaceTest, StartTagsReadInOnePassGiveTheGeneralOutcome) {
  std::string many;  // more names than the quick check for repeats has bits
  // Gives n0="0" to n69="69", 70 different names; a case below then adds n3 again to place a
  // repeat far behind its first use.
  for (int i = 0; i < 70; ++i) many += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  // One value of a third of the buffer and another of a full buffer put the tag well past one
  // buffer length. The reference closing the first value and the many short attributes between the
  // two make decoding and name checks happen within the same oversized tag.
  const std::string wide_tag =
      "<w" + Repeat(" a=\"" + std::string(kXmlReadBufferSize / 3, 'v') + "&amp;\"", 1) +
      Repeat(" b=\"x\"", 1) + many + " c='" + std::string(kXmlReadBufferSize, 'c') + "'/>";
  // Malformed inputs belong here as much as good ones, because error and position are compared
  // too. In x="&amp" y=";" the first semicolon after the ampersand lies in the next value, so a
  // search that ran past the closing quote would swallow the y attribute. Cases with several tags
  // in a row vary the names from one tag to the next.
  struct {
    const char* desc;
    std::string xml;
  } kCases[] = {
      {"empty elements", "<r><a/><b /><c\t\r\n/><d x=\"1\"/><e x='1' y=\"2\">t</e></r>"},
      {"a slash inside the element name", "<a/b x=\"1\"></a/b>"},
      {"a slash after the last value", "<r><a x=\"1\"/ ></a></r>"},
      {"two slashes", "<r><a x=\"1\"//></r>"},
      {"a blank between the slash and >", "<r><a x=\"1\" / ></a></r>"},
      {"a slash in an attribute name", "<a b/c=\"1\"/>"},
      {"a name given twice", "<a b=\"1\" c=\"2\" b=\"3\"/>"},
      {"a local name after its prefixed form", "<a x:b=\"1\" b=\"2\"/>"},
      {"a prefixed name after its local form", "<a b=\"1\" x:b=\"2\"/>"},
      {"two colons", "<a x:y:z=\"1\" y:z=\"2\" z=\"3\"/>"},
      {"many names, the last one repeated", "<a" + many + " n3=\"again\"/>"},
      {"many names, all different", "<a" + many + "/>"},
      {"tags with the same names, then one repeated",
       "<r><a x=\"1\" y=\"2\"/><a x=\"3\" y=\"4\"/><a x=\"5\" y=\"6\" x=\"7\"/></r>"},
      {"a name longer than the last tag's, then a blank before =",
       "<r><a ab=\"1\"/><a abc=\"2\" ab=\"3\"/><a ab =\"4\"/></r>"},
      {"a name shorter than the last tag's", "<r><a abc=\"1\" d=\"2\"/><b ab=\"2\" d=\"3\"/></r>"},
      {"a local name after the same prefixed names as before",
       "<r><a p:x=\"1\" y=\"2\"/><a p:x=\"1\" y=\"2\" x=\"3\"/><a q:=\"1\"/><a q:=\"2\" q=\"3\"/></r>"},
      {"fewer names than the last tag, then more",
       "<r><a x=\"1\" y=\"2\" z=\"3\"/><a x=\"1\"/><a x=\"1\" y=\"2\" y=\"3\"/></r>"},
      {"> inside a value", "<a x=\"1>2\"/>"},
      {"> after a reference inside a value", "<a x=\"&amp;>\"/>"},
      {"> and a blank inside a value", "<a x=\"1> y=\"2\"/>"},
      {"> and a blank after a reference", "<a x=\"&lt;> y=\"2\"/>"},
      {"a semicolon just past the closing quote", "<a x=\"&amp\" y=\";\"/>"},
      {"a numeric reference cut by the quote", "<a x='&#65' y='1;'/>"},
      {"the other quote inside a value", "<a x='say \"hi\" &amp; go' y=\"it's\"/>"},
      {"references across the vector width",
       "<a x=\"0123456789abcde&lt;0123456789abcdef&#233;&#x41;&#65536;&bogus;&\"/>"},
      {"a quote that does not match", "<a x=\"1'/>"},
      {"a value glued to the next name", "<a x=\"1\"y=\"2\"/>"},
      {"a value without quotes", "<a x=1/>"},
      {"blanks around =", "<a x = \"1\"/>"},
      {"a name without a value", "<a x/>"},
      {"quotes and = in the element name", "<a=\"1\">t</a=\"1\">"},
      {"an empty name", "<>x</>"},
      {"a second root element", "<a/><b x=\"1\"/>"},
      {"text glued to a start tag", "<r>x<a y=\"z\">w</a>v</r>"},
      {"a tag cut off in a value", "<r><a x=\"1"},
      {"a tag cut off after =", "<r><a x="},
      {"a tag cut off after its name", "<r><a"},
      {"a tag cut off after its slash", "<r><a x=\"1\" /"},
      {"a start tag wider than the window", "<R>" + wide_tag + "<tail t=\"1\"/></R>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (bool in_place : {true, false}) {
      SCOPED_TRACE(in_place ? "in place" : "through the window");
      // Builds new streams on each call, so the second load cannot inherit a position from the
      // first. Both kinds are built, but only the chosen one is read.
      auto load = [&](bool with_handlers) {
        fuzz::ChunkStream window(c.xml, static_cast<int64_t>(c.xml.size()) + 1);
        platform::CustomMemoryStream view(c.xml.data(), static_cast<int64_t>(c.xml.size()));
        return in_place ? Load(view, false, with_handlers, 0) : Load(window, false, with_handlers, 0);
      };
      const Outcome general = load(true);
      const Outcome quiet = load(false);
      EXPECT_EQ(quiet.error, general.error);
      EXPECT_EQ(quiet.tree, general.tree);
      EXPECT_EQ(quiet.position, general.position);
    }
    // The loop above compares handlers against no handlers on one kind of stream; this compares
    // the kinds of stream with each other, and adds SAX mode.
    ExpectSameOutcomes(c.xml, 0);
  }
}

// Values are taken as they are when references are not decoded; a single-quoted value may
// then hold a double quote and an ampersand.
TEST(XmlParserInPlaceTest, StartTagsWithoutReferenceDecodingKeepTheirValues) {
  const std::string xml = "<a x='say \"hi\" &amp; go' y=\"&lt;\" z=\"&\"><b c='\"'/></a>";
  std::string trees[2];
  // The flag doubles as the array index: trees[0] comes from the load without handlers, trees[1]
  // from the one with them.
  for (bool watched : {false, true}) {
    XMLDocument document(false);
    // Must come before the load, which is what the option affects.
    document.SetParseOptions({XMLParseOption::kIgnoreXMLReferences});
    std::string log;
    if (watched) Record(document, log);
    document.LoadFromXML(xml);
    trees[watched] = document.DocumentElement()->GetAttribute("x") + "|" +
                     document.DocumentElement()->GetAttribute("y") + "|" +
                     document.DocumentElement()->GetAttribute("z") + "|" +
                     document.DocumentElement()->ChildNodes()->Nodes(0)->GetAttribute("c");
  }
  // The first result is held against a literal and the second against the first, so two loads that
  // agree on a wrong value still fail.
  EXPECT_EQ(trees[0], "say \"hi\" &amp; go|&lt;|&|\"");
  EXPECT_EQ(trees[1], trees[0]);
}

TEST(XmlParserInPlaceTest, MemoryStreamsGiveTheWindowsOutcome) {
  // One row is 38 bytes, so 700 of them make 26600 bytes of short constructs.
  const std::string rows = Repeat("<ROW id=\"1\" name=\"a &amp; b\" v='x'/>\r\n", 700);
  const std::string long_value(3 * kXmlReadBufferSize, 'v');
  // The comment's text is nothing but dashes, so each place in it looks like the start of the
  // closing --> until the next characters are seen. The extra 5 keeps the length from being a
  // whole number of buffers.
  const std::string long_comment(2 * kXmlReadBufferSize + 5, '-');
  struct Case {
    const char* desc;
    std::string bytes;
    // Offset at which the load begins: 7 skips the seven letters of "garbage", and 4 is the full
    // length of <a/>, which leaves nothing to read.
    int64_t start;
  } cases[] = {
      {"rows across many window slides", "<?xml version=\"1.0\"?><R>" + rows + "</R>", 0},
      {"byte order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a>t</a>", 0},
      {"an encoding that decodes values",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a b=\"\xE0&#1072;\">\xE1</a>", 0},
      {"an attribute value longer than the window", "<a b=\"" + long_value + "\"/>", 0},
      {"a comment longer than the window",
       "<a><!--" + long_comment + "--><![CDATA[x]]><?pi d?><!DOCTYPE a></a>", 0},
      {"text after the root and blanks at the end", "<a>x</a>tail \r\n\t ", 0},
      {"a construct cut off at the end", "<a>" + rows + "<b", 0},
      {"a comment that never ends", "<a><!--" + long_comment, 0},
      {"a wrong end tag deep in the input", "<R>" + rows + "</S>" + rows, 0},
      {"an unclosed element", "<R>" + rows, 0},
      {"an empty input", "", 0},
      {"a load that starts behind other bytes", "garbage<a>x</a>", 7},
      {"a start at the end", "<a/>", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    ExpectSameOutcomes(c.bytes, c.start);
  }
}

}  // namespace
}  // namespace tolvane::compact
