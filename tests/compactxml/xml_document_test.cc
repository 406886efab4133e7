/*
 * Exercises the compact XML document in its two modes: with true as the mode argument a load just
 * raises events, with false it builds a tree that can be inspected, changed and saved. Recorder
 * turns events into lines, SaxEvents and DomRoundTrip reduce a load to one comparable result, and
 * ExpectParseError checks the exact error text. Handlers and options are set before the load, as
 * they act while it runs. Later tests stress the 8192-byte read window, short reads, very deep
 * nesting and randomly damaged input.
 */
#include "compactxml/xml_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "compactxml/xml_parser.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {
namespace {

// Records every event as one line: "kind path name|text [attributes]".
class Recorder {
 public:
  // The handlers capture this, so the recorder must stay where it is and exist for as long as the
  // document is loading. A copy would not receive events; they would still go to the original.
  explicit Recorder(XMLDocument& document) {
    document.SetOnParseStartDocument([this](XMLDocument&) { lines.push_back("start-doc"); });
    document.SetOnParseEndDocument([this](XMLDocument&) { lines.push_back("end-doc"); });
    document.SetOnParseProcessingInstruction([this](XMLDocument&, const std::string& path,
                                                    const std::string& target,
                                                    const std::string& data) {
      lines.push_back("pi " + path + " " + target + "|" + data);
    });
    document.SetOnParseStartElement([this](XMLDocument&, const std::string& path,
                                           const std::string& name, const Strings& attributes) {
      std::string line = "start " + path + " " + name;
      for (int i = 0; i < attributes.Count(); ++i) line += " [" + attributes[i] + "]";
      lines.push_back(line);
    });
    document.SetOnParseEndElement(
        [this](XMLDocument&, const std::string& path, const std::string& name) {
          lines.push_back("end " + path + " " + name);
        });
    document.SetOnParseText([this](XMLDocument&, const std::string& path, const std::string& str) {
      lines.push_back("text " + path + " |" + str + "|");
    });
    document.SetOnParseComment(
        [this](XMLDocument&, const std::string& path, const std::string& str) {
          lines.push_back("comment " + path + " |" + str + "|");
        });
    document.SetOnParseCData([this](XMLDocument&, const std::string& path, const std::string& str) {
      lines.push_back("cdata " + path + " |" + str + "|");
    });
  }
  std::vector<std::string> lines;
};

std::vector<std::string> SaxEvents(std::string_view xml, XMLParseOptions options = {}) {
  XMLDocument document(false);
  document.SetParseOptions(options);
  Recorder recorder(document);
  document.LoadFromXML(xml, true);
  // An event-only load must leave no active document behind. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  EXPECT_FALSE(document.Active());
  return recorder.lines;
}

std::string DomRoundTrip(std::string_view xml) {
  XMLDocument document(false);
  document.LoadFromXML(xml, false);
  std::string saved;
  document.SaveToXML(saved);
  return saved;
}

// The message must match exactly. Another type of exception is not caught here and fails the test
// by itself.
void ExpectParseError(std::string_view xml, bool sax_mode, const char* message) {
  XMLDocument document(false);
  try {
    document.LoadFromXML(xml, sax_mode);
    ADD_FAILURE() << "no exception";
  } catch (const XMLDocError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

using Lines = std::vector<std::string>;

// A path is the names from the root down, joined by dots, and ends with the element's own name.
// Comments, CDATA and text carry the path of the element around them. References are decoded in
// text but not in CDATA, and the line end after the declaration raises no event.
TEST(CompactParser, EventsCarryPathsNamesAndAttributes) {
  EXPECT_EQ(
      SaxEvents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<DATAPACKET Version=\"2.0\"><METADATA a='1'  b=\"x y\"/>"
                "<!-- note --><![CDATA[<raw&amp;>]]>text &lt;here&gt;</DATAPACKET>"),
      (Lines{"start-doc", "pi xml xml|version=\"1.0\" encoding=\"UTF-8\"",
             "start DATAPACKET DATAPACKET [Version=2.0]",
             "start DATAPACKET.METADATA METADATA [a=1] [b=x y]", "end DATAPACKET.METADATA METADATA",
             "comment DATAPACKET | note |", "cdata DATAPACKET |<raw&amp;>|",
             "text DATAPACKET |text <here>|", "end DATAPACKET DATAPACKET", "end-doc"}));
}

TEST(CompactParser, PathSeparatorIsTheDocuments) {
  XMLDocument document(false);
  document.SetPathSeparator("/");
  Recorder recorder(document);
  document.LoadFromXML("<a><b><c/></b></a>", true);
  // Index 3, because start-doc and the starts of a and a/b come first.
  EXPECT_EQ(recorder.lines[3], "start a/b/c c");
}

// Blank means white space from end to end: " x " keeps its blanks, while the text between the tags
// disappears unless the option is set.
TEST(CompactParser, BlankTextIsDroppedUnlessPreserved) {
  const char* xml = "<a> \r\n\t<b> x </b>\n</a>";
  EXPECT_EQ(SaxEvents(xml), (Lines{"start-doc", "start a a", "start a.b b", "text a.b | x |",
                                   "end a.b b", "end a a", "end-doc"}));
  Lines preserved = SaxEvents(xml, {XMLParseOption::kPreserveWhiteSpace});
  EXPECT_EQ(preserved[2], "text a | \r\n\t|");
  EXPECT_EQ(preserved[6], "text a |\n|");
}

// Text of white space only that references produced must survive a save and a load: it is
// written as references again, since raw it would be dropped as blank.
TEST(CompactParser, BlankTextFromReferencesSurvivesASave) {
  // The blanks here come from references, so the load keeps them, and the save must not turn them
  // into raw white space.
  XMLDocument document;
  document.LoadFromXML("<a><b>&#13;</b><c>&#32;&#9;</c></a>");
  std::string saved;
  document.SaveToXML(saved);
  EXPECT_EQ(saved, "<a><b>&#13;</b><c>&#32;&#9;</c></a>");
  XMLDocument again;
  again.LoadFromXML(saved);
  EXPECT_EQ(again.DocumentElement()->ChildNodes()->Nodes(0)->Text(), "\r");
  EXPECT_EQ(again.DocumentElement()->ChildNodes()->Nodes(1)->Text(), " \t");
  // Where white space is kept, it is written as it is, except a CR, which a reader would
  // turn into LF.
  XMLDocument preserved;
  preserved.SetParseOptions({XMLParseOption::kPreserveWhiteSpace});
  preserved.LoadFromXML("<a> <b>&#13;</b></a>");
  preserved.SaveToXML(saved);
  EXPECT_EQ(saved, "<a> <b>&#13;</b></a>");
  // Beside other text it loads as part of that text, so it is written raw and a second
  // save gives the same bytes as the first.
  XMLDocument mixed;
  mixed.LoadFromXML("<r>&#13;<!-- c -->m</r>");
  // Removing the comment makes the CR and "m" neighbours, which a reload reads as one text.
  mixed.DocumentElement()->ChildNodes()->Delete(1);
  mixed.SaveToXML(saved);
  EXPECT_EQ(saved, "<r>&#13;m</r>");
  XMLDocument reloaded;
  reloaded.LoadFromXML(saved);
  std::string saved_again;
  reloaded.SaveToXML(saved_again);
  EXPECT_EQ(saved_again, saved);
  // The same across a run of text nodes: the blank one is two nodes away from "m".
  XMLDocument run;
  run.LoadFromXML("<r><e/></r>");
  XMLNodeList* children = run.DocumentElement()->ChildNodes();
  // Taken alone, the first two texts would be written as references. As "m" ends the run, just the
  // CR is, and LF and the blank go out raw.
  for (const char* text : {"\r\n", " ", "m"}) {
    children->Add(run.CreateNode(text, XMLNodeType::kText));
  }
  run.SaveToXML(saved);
  EXPECT_EQ(saved, "<r><e/>&#13;\n m</r>");  // CR is always a reference in kept text
}

TEST(CompactParser, ReferencesDecodedUnlessIgnored) {
  const char* xml = "<a v=\"&quot;&#65;&unknown;\">&lt;&#65;&#x42;&bogus;</a>";
  // The quote after "v=" is the decoded "&quot;", not a delimiter; delimiters are removed. An
  // unknown reference stays as it was written.
  EXPECT_EQ(SaxEvents(xml)[1], "start a a [v=\"A&unknown;]");
  EXPECT_EQ(SaxEvents(xml)[2], "text a |<AB&bogus;|");
  Lines raw = SaxEvents(xml, {XMLParseOption::kIgnoreXMLReferences});
  EXPECT_EQ(raw[1], "start a a [v=&quot;&#65;&unknown;]");
  EXPECT_EQ(raw[2], "text a |&lt;&#65;&#x42;&bogus;|");
}

TEST(CompactParser, DeclaredEncodingConvertsValues) {
  // In windows-1252 the byte E9 is e-acute; the decoded reference comes back in that page.
  EXPECT_EQ(
      SaxEvents("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"caf\xE9&#233;\"/>")[2],
      "start a a [v=caf\xE9\xE9]");
  // Blank bytes before the declaration are not kept in the tree, so a save writes the
  // declaration first: it counts behind them as well, or a reload would decode otherwise.
  // Behind any other markup it is an instruction like others.
  for (const std::string& before : {std::string(" "), std::string("\r\n\t"), std::string("\0 ", 2)}) {
    // Printed through PrintToString because one of the texts begins with a zero byte, at which a C
    // string would end.
    SCOPED_TRACE(testing::PrintToString(before));
    const std::string xml =
        before + "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"&#233;\">&#233;</a>";
    // The reference yields the single byte E9, so the declaration took effect; without it the
    // value would be the UTF-8 pair C3 A9.
    EXPECT_EQ(SaxEvents(xml)[2], "start a a [v=\xE9]");
    XMLDocument document(false);
    document.LoadFromXML(xml, false);
    std::string saved;
    document.SaveToXML(saved);
    XMLDocument again(false);
    // Reloading shows that the saved declaration governs decoding again, for the attribute as well
    // as for the text.
    again.LoadFromXML(saved, false);
    EXPECT_EQ(again.DocumentElement()->GetAttribute("v"), "\xE9");
    EXPECT_EQ(again.DocumentElement()->Text(), "\xE9");
  }
  EXPECT_EQ(
      SaxEvents("<!-- c --><?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"&#233;\"/>")[3],
      "start a a [v=\xC3\xA9]");
  // Bytes read as 8-bit text cannot be UTF-16 or UTF-32: the first value to decode fails,
  // with or without a handler, instead of coming out as pairs of bytes.
  for (const char* encoding : {"UTF-16", "utf-16be", "UTF-32LE"}) {
    SCOPED_TRACE(encoding);
    const std::string declaration =
        std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
    for (bool sax_mode : {true, false}) {
      ExpectParseError(declaration + "<a v=\"x\"/>", sax_mode, "Xml Parse error");
      ExpectParseError(declaration + "<a>text</a>", sax_mode, "Xml Parse error");
      // The length is given because the literal starts with a zero byte; built from the pointer
      // alone, the string would be empty.
      ExpectParseError(std::string("\0", 1) + declaration + "<a>text</a>", sax_mode,
                       "Xml Parse error");
    }
    // With references ignored no value needs decoding, so the same declaration does no harm.
    XMLDocument raw(false);
    raw.SetParseOptions({XMLParseOption::kIgnoreXMLReferences});
    raw.LoadFromXML(declaration + "<a v=\"x\">text</a>", false);
    EXPECT_EQ(raw.DocumentElement()->GetAttribute("v"), "x");
  }
}

TEST(CompactParser, ByteOrderMarkIsSkipped) {
  // The three bytes of the mark must vanish before the declaration is recognised; they appear
  // neither as text nor in a path.
  Lines with_mark = SaxEvents("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>");
  EXPECT_EQ(with_mark, (Lines{"start-doc", "pi xml xml|version=\"1.0\" encoding=\"windows-1252\"",
                              "start a a", "end a a", "end-doc"}));
  XMLDocument document(false);
  document.LoadFromXML("\xEF\xBB\xBF<a>x</a>", false);
  EXPECT_EQ(document.DocumentElement()->Text(), "x");
}

TEST(CompactParser, DocTypeIsSkipped) {
  // The document type raises no event of its own.
  EXPECT_EQ(SaxEvents("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"),
            (Lines{"start-doc", "start a a", "end a a", "end-doc"}));
}

TEST(CompactParser, AttributeForms) {
  struct Case {
    const char* xml;
    const char* event;  // nullptr: "Xml Parse error"
  } const kCases[] = {
      {"<a x='1' y=\"2\"/>", "start a a [x=1] [y=2]"},
      {"<a\tx=\"1\"\r\ny=\"2\" />", "start a a [x=1] [y=2]"},
      {"<a x=\"\"/>", "start a a [x=]"},
      {"<a x=\"it's\" y='say \"hi\"'/>", "start a a [x=it's] [y=say \"hi\"]"},
      // Blanks around "=": the splitter drops the quotes of a field that starts with one,
      // so only "name =value" followed by another field rejoins into a valid entry.
      {"<a x =\"1\" z=\"3\"/>", "start a a [x=1] [z=3]"},
      {"<a x =\"1\"/>", nullptr},
      {"<a x= \"1\" z=\"3\"/>", nullptr},
      // No blank after a closing quote: the next name keeps its first byte.
      {"<a x=\"1\"y=\"2\"/>", "start a a [x=1] [y=2]"},
      {"<a x=1/>", nullptr},
      {"<a x=\"1/>", nullptr},
      {"<a x=\"1'/>", nullptr},
      {"<a x/>", nullptr},
      {"<a x = \"1\"/>", nullptr},
      {"<a x=\"1 > 2\"/>", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.xml);
    // Rows without an expected event must fail as a whole; for the others index 1 is the first
    // start tag, right after start-doc.
    if (c.event == nullptr) {
      ExpectParseError(c.xml, true, "Xml Parse error");
    } else {
      EXPECT_EQ(SaxEvents(c.xml)[1], c.event);
    }
  }
}

// Joining works in place on the split fields. With three entries just the first position can begin
// a join: "a=", "1" and b="2" become two entries, while the same pair at the end is left apart.
TEST(CompactParser, JoinAttributeTokensRejoinsSplitPairs) {
  using V = std::vector<std::string>;
  struct Case {
    V in;
    V out;
  } const kCases[] = {
      {{"a", "=", "\"1\"", "b=\"2\""}, {"a=\"1\"", "b=\"2\""}},
      {{"a=", "\"1\"", "b=\"2\""}, {"a=\"1\"", "b=\"2\""}},
      {{"a", "=\"1\"", "b=\"2\""}, {"a=\"1\"", "b=\"2\""}},
      // The loop stops three entries before the end, so a trailing pair stays apart.
      {{"b=\"2\"", "a=", "\"1\""}, {"b=\"2\"", "a=", "\"1\""}},
      {{"x=\"1\"", "y=\"2\""}, {"x=\"1\"", "y=\"2\""}},
  };
  for (const Case& c : kCases) {
    StringList list;
    for (const std::string& s : c.in) list.Add(s);
    JoinAttributeTokens(list);
    V out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    EXPECT_EQ(out, c.out);
  }
}

// Constructs cut off by the end of the input, tags closed in the wrong order, blanks or nothing
// after "<" and stray quotes in a name share one message. Text beside the root is checked while
// building a tree.
TEST(CompactParser, ParseErrors) {
  struct Case {
    const char* xml;
    bool sax_mode;
  } const kCases[] = {
      {"<a>", true},
      {"<a><b></a></b>", true},
      {"</a>", true},
      {"<a></b>", true},
      {"<>", true},
      {"< a/>", true},
      {"<a", true},
      {"<?xml version=\"1.0\"", true},
      {"<!-- open", true},
      {"<![CDATA[ open", true},
      {"<!DOCTYPE a", true},
      {"text<a/>", false},
      {"<a/>text", false},
      {"<a b\"\"=\"1\"/>", true},
      {"<a b\"\"\"\"\"=\"1\"/>", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.xml);
    ExpectParseError(c.xml, c.sax_mode, "Xml Parse error");
  }
}

TEST(CompactParser, BlanksBeforeTheCloseOfAnEndTag) {
  EXPECT_EQ(DomRoundTrip("<r><a>x</a ></r>"), "<r><a>x</a></r>");
  // Index 4 is the end of a, after start-doc, two starts and the text; the blanks are not part of
  // the name.
  EXPECT_EQ(SaxEvents("<r><a>x</a\t\r\n></r>")[4], "end r.a a");
}

TEST(CompactParser, SaxAcceptsTwoRootsDomDoesNot) {
  // Six events: start-doc, a start and an end for each root, and end-doc.
  EXPECT_EQ(SaxEvents("<a/><b/>").size(), 6u);
  ExpectParseError("<a/><b/>", false, "Only one top level element is allowed in an XML document");
  // Blank text and comments beside the root are fine in DOM mode.
  EXPECT_EQ(DomRoundTrip("<!--c-->\n<a/>\n<!--d-->"), "<!--c-->\r\n<a/><!--d-->\r\n");
}

TEST(CompactParser, FailedDomLoadKeepsWhatWasBuilt) {
  XMLDocument document(false);
  // The input ends with a and c still open, yet both are already in the tree, so a has two
  // children.
  EXPECT_THROW(document.LoadFromXML("<a><b/><c>", false), XMLDocError);
  ASSERT_TRUE(document.Active());
  XMLNode* a = document.DocumentElement();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ChildNodes()->Count(), 2);
  // Starting an event-only load gives up the earlier tree, and the failure does not bring it back.
  EXPECT_THROW(document.LoadFromXML("<a>", true), XMLDocError);
  EXPECT_FALSE(document.Active());
}

// The tree that a load is building stays alive when a handler replaces it; the document
// ends up with what the handler made.
TEST(CompactParser, HandlersMayClearOrReloadTheDocument) {
  const char* xml = "<a><b/><c>text</c><d/></a>";
  struct Case {
    const char* desc;
    // Receives the document from inside the start event of b, while the outer load is still under
    // way.
    std::function<void(XMLDocument&)> act;
    const char* saved;
  } const kCases[] = {
      {"clear", [](XMLDocument& d) { d.Clear("x", ""); },
       "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<x/>"},
      {"reload", [](XMLDocument& d) { d.LoadFromXML("<y>1</y>", false); }, "<y>1</y>"},
      {"inactive", [](XMLDocument& d) { d.SetActive(false); }, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLDocument document(false);
    bool done = false;
    // This handler stays set during the nested reload, whose only element is y, so the name check
    // and the flag keep the action to a single run.
    document.SetOnParseStartElement(
        [&](XMLDocument& sender, const std::string&, const std::string& name, const Strings&) {
          if (name == "b" && !done) {
            done = true;
            c.act(sender);
          }
        });
    document.LoadFromXML(xml, false);
    // No saved text means that the document has to end up inactive, so there is nothing to
    // compare.
    if (c.saved == nullptr) {
      EXPECT_FALSE(document.Active());
    } else {
      std::string saved;
      document.SaveToXML(saved);
      EXPECT_EQ(saved, c.saved);
    }
  }
}

TEST(CompactParser, EmptyElementMakesStartAndEndAndOneChildlessNode) {
  // An empty tag gives the same pair of events as a start and an end tag, with no text between
  // them.
  EXPECT_EQ(SaxEvents("<a><b x=\"1\"/></a>"), (Lines{"start-doc", "start a a", "start a.b b [x=1]",
                                                     "end a.b b", "end a a", "end-doc"}));
  XMLDocument document(false);
  document.LoadFromXML("<a><b x=\"1\"/></a>", false);
  XMLNode* b = document.DocumentElement()->ChildNodes()->First();
  EXPECT_EQ(b->NodeName(), "b");
  EXPECT_FALSE(b->HasChildNodes());
  EXPECT_EQ(b->GetAttribute("x"), "1");
}

TEST(CompactParser, DomBuildsTheTree) {
  XMLDocument document(false);
  document.LoadFromXML(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\" p:b=\"2\" b=\"3\" a=\"4\">"
      "<!--c--><x>t&amp;</x><![CDATA[d]]><?pi data here?></r>",
      false);
  EXPECT_EQ(document.Encoding(), "UTF-8");
  EXPECT_EQ(document.Version(), "1.0");
  XMLNode* r = document.DocumentElement();
  ASSERT_NE(r, nullptr);
  // A repeated name, and the local name of a prefixed one, overwrite the earlier value.
  EXPECT_EQ(r->GetAttribute("a"), "4");
  // The later b="3" found p:b by its local name and overwrote its value, but the attribute keeps
  // its prefixed name.
  EXPECT_EQ(r->GetAttribute("p:b"), "3");
  // Four attributes were written and two remain, a and p:b.
  EXPECT_EQ(r->AttributeNodes()->Count(), 2);
  XMLNodeList* children = r->ChildNodes();
  ASSERT_EQ(children->Count(), 4);
  EXPECT_EQ(children->Nodes(0)->NodeType(), XMLNodeType::kComment);
  EXPECT_EQ(children->Nodes(1)->Text(), "t&");
  EXPECT_EQ(children->Nodes(2)->NodeType(), XMLNodeType::kCData);
  EXPECT_EQ(children->Nodes(3)->NodeName(), "pi");
  // For an instruction the target is the node name, and what follows it is the text.
  EXPECT_EQ(children->Nodes(3)->Text(), "data here");
  EXPECT_EQ(children->Nodes(1)->OwnerDocument(), &document);
  EXPECT_EQ(children->Nodes(1)->ParentNode(), r);
}

TEST(CompactParser, RepeatedAttributesInAWideTag) {
  std::string xml = "<a";
  for (int i = 0; i < 40; ++i) xml += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  xml += " n7=\"again\" q:n9=\"q\" n9=\"nine\"/>";
  XMLDocument document(false);
  document.LoadFromXML(xml, false);
  XMLNode* a = document.DocumentElement();
  EXPECT_EQ(a->GetAttribute("n7"), "again");
  EXPECT_EQ(a->GetAttribute("n9"), "nine");
  EXPECT_EQ(a->GetAttribute("q:n9"), "q");
  // 40 numbered names plus q:n9. The second n7 and the second n9 replace values; n9 goes to the
  // plain name, so q:n9 keeps "q".
  EXPECT_EQ(a->AttributeNodes()->Count(), 41);
}

// Builds a document whose constructs straddle the 8192-byte window at many offsets.
TEST(CompactParser, ConstructsAcrossTheWindowSeam) {
  // The markup begins at offset shift + 3. With 8150 the 8192-byte seam falls inside "t&amp;",
  // with 8160 inside the start tag of e, and from 8189 on it lies before the comment or at its
  // first byte. The steps between move it through the other constructs.
  for (int shift = 8150; shift < 8200; ++shift) {
    SCOPED_TRACE(shift);
    std::string xml = "<r>";
    xml += std::string(shift, 'a');
    xml += "<!--c--><![CDATA[d]]><?p q?><e k=\"v\">t&amp;</e></r>";
    XMLDocument document(false);
    Recorder recorder(document);
    document.LoadFromXML(xml, true);
    // An ASSERT, because the lines below index into the vector and must not read past its end.
    ASSERT_EQ(recorder.lines.size(), 11u);
    EXPECT_EQ(recorder.lines[2], "text r |" + std::string(shift, 'a') + "|");
    EXPECT_EQ(recorder.lines[3], "comment r |c|");
    EXPECT_EQ(recorder.lines[4], "cdata r |d|");
    // An instruction's path ends with its own target, unlike the paths of comments and CDATA.
    EXPECT_EQ(recorder.lines[5], "pi r.p p|q");
    EXPECT_EQ(recorder.lines[6], "start r.e e [k=v]");
    EXPECT_EQ(recorder.lines[7], "text r.e |t&|");
  }
}

TEST(CompactParser, ConstructsLongerThanTheWindow) {
  // The text covers more than twelve windows and the value more than six, so both have to be
  // gathered across many refills.
  const std::string long_text(100000, 'x');
  const std::string long_value(50000, 'v');
  std::string xml =
      "<r><a k=\"" + long_value + "\">" + long_text + "</a><!--" + long_text + "--></r>";
  XMLDocument document(false);
  document.LoadFromXML(xml, false);
  XMLNode* a = document.DocumentElement()->ChildNodes()->First();
  EXPECT_EQ(a->GetAttribute("k"), long_value);
  EXPECT_EQ(a->Text(), long_text);
  EXPECT_EQ(document.DocumentElement()->ChildNodes()->Last()->Text(), long_text);
}

TEST(CompactParser, StartsAtTheStreamPosition) {
  const std::string xml = "junk<a>x</a>";
  platform::CustomMemoryStream stream(xml.data(), static_cast<int64_t>(xml.size()));
  // Skips the four bytes of "junk". A load begins at the current position, not at zero, and reads
  // up to the end of the stream.
  stream.SetPosition(4);
  XMLDocument document(false);
  document.LoadFromStream(stream, false);
  EXPECT_EQ(document.DocumentElement()->Text(), "x");
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(xml.size()));
}

TEST(CompactDocument, CreateHoldsDeclarationAndRoot) {
  XMLDocument document("root", "UTF-8");
  std::string xml;
  document.SaveToXML(xml);
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<root/>");
  EXPECT_EQ(document.StandAlone(), "yes");
  // Clearing the two fields has different effects: the encoding disappears from the declaration,
  // while the version is still written as "1.0". The standalone part is untouched.
  document.SetEncoding("");
  document.SetVersion("");
  document.SaveToXML(xml);
  EXPECT_EQ(xml, "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<root/>");
  // Clear replaces the root as well as the declaration, including the encoding emptied above.
  document.Clear("other", "windows-1251");
  document.SaveToXML(xml);
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>\r\n<other/>");
}

TEST(CompactDocument, InactiveDocument) {
  XMLDocument document(false);
  EXPECT_FALSE(document.Active());
  EXPECT_TRUE(document.IsEmptyDoc());
  // Asking for the root of an inactive document gives null, while asking for its node or its
  // children raises an error.
  EXPECT_EQ(document.DocumentElement(), nullptr);
  try {
    document.Node();
    FAIL();
  } catch (const XMLDocError& e) {
    EXPECT_STREQ(e.what(), "No active document");
  }
  EXPECT_THROW(document.ChildNodes(), XMLDocError);
  document.SetActive(true);
  // Active is not the same as filled: the document counts as empty until the first child is added.
  EXPECT_TRUE(document.IsEmptyDoc());
  document.AddChild("a");
  EXPECT_FALSE(document.IsEmptyDoc());
  document.SetActive(false);
  EXPECT_FALSE(document.Active());
}

TEST(CompactDocument, SaveEncodesAndRoundTrips) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<r a=\"x&quot;y&lt;\" b='it&apos;s'><t>1 &lt; 2 &amp; \xD0\x96</t><e/>"
      "<![CDATA[<keep>]]><!--c--><?p?></r>";
  std::string once = DomRoundTrip(xml);
  // Named references come back as decimal ones and the attribute quotes as double quotes. CDATA
  // and comments are written untouched, and CR LF follows the declaration.
  EXPECT_EQ(once,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<r a=\"x&#34;y&#60;\" b=\"it&#39;s\"><t>1 &#60; 2 &#38; \xD0\x96</t><e/>"
            "<![CDATA[<keep>]]><!--c--><?p?></r>");
  // The first save settles the form; loading and saving it again must change nothing.
  EXPECT_EQ(DomRoundTrip(once), once);

  XMLDocument raw(false);
  raw.SetParseOptions({XMLParseOption::kIgnoreXMLReferences});
  raw.LoadFromXML("<r a='say \"hi\"' b=\"&lt;\">&amp;</r>", false);
  std::string saved;
  raw.SaveToXML(saved);
  // Values kept with their references are written as they stand, so the writer picks single quotes
  // around the value that contains double ones.
  EXPECT_EQ(saved, "<r a='say \"hi\"' b=\"&lt;\">&amp;</r>");
}

// Remembers the size of every write.
class WriteSizes : public platform::MemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    sizes.push_back(count);
    // The qualified name is needed: a plain Write would call this override again without end.
    return MemoryStream::Write(buffer, count);
  }
  std::vector<int64_t> sizes;
};

TEST(CompactDocument, SaveToStreamWritesLargeDocuments) {
  XMLDocument document(false);
  document.SetActive(true);
  XMLNode* root = document.AddChild("r");
  const std::string big(40000, 'b');
  // Saved, an element takes 9 bytes plus its digits, 63,890 bytes together. That fills the buffer
  // once and leaves a second, partly filled one for the moment when the big text arrives.
  for (int i = 0; i < 5000; ++i) root->AddChild("e")->SetAttribute("i", std::to_string(i));
  root->AddChild("big")->SetText(big);
  WriteSizes stream;
  document.SaveToStream(stream);
  // The small pieces gather in the 32768-byte buffer, which is written when the next piece
  // would overflow it; the 40000-byte text goes to the stream on its own, after what the
  // buffer held.
  ASSERT_GE(stream.sizes.size(), 4u);
  for (size_t i = 0; i + 1 < stream.sizes.size(); ++i) {
    // Leaves out the big text and the write just before it, which flushes whatever the buffer held
    // and may be shorter. The final write is left out by the loop bound, as it is the remainder.
    if (stream.sizes[i] == 40000 || stream.sizes[i + 1] == 40000) continue;
    EXPECT_LE(stream.sizes[i], 32768);
    // A flush comes when the next piece does not fit, and the small pieces here are at most 16
    // bytes, so no more than 15 bytes stay free.
    EXPECT_GT(stream.sizes[i], 32768 - 16);
  }
  EXPECT_EQ(std::count(stream.sizes.begin(), stream.sizes.end(), 40000), 1);
  std::string saved(stream.Memory(), static_cast<size_t>(stream.Size()));
  XMLDocument again(false);
  again.LoadFromXML(saved, false);
  XMLNodeList* children = again.DocumentElement()->ChildNodes();
  ASSERT_EQ(children->Count(), 5001);
  EXPECT_EQ(children->Nodes(4999)->GetAttribute("i"), "4999");
  EXPECT_EQ(children->Last()->Text(), big);
}

TEST(CompactParser, AutoIndentWhileLoadingMatchesIndentingInsertions) {
  // The same tree, once loaded under automatic indentation and once built node by node,
  // where each insertion works out its level by walking up: both must save alike, in the
  // document and when loaded into an element two levels down.
  struct Case {
    const char* desc;
    const char* unit;
    bool into_element;
  } const kCases[] = {
      {"two spaces", "  ", false}, {"flat", "", false}, {"tab", "\t", false},
      {"two spaces into an element", "  ", true}, {"flat into an element", "", true},
  };
  const std::string xml = "<r><a><b><c/></b><d/></a><!--n--><e/></r>";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    // Options and indent unit are set before the first insertion, because nodes receive their
    // indentation as they go in.
    auto prepare = [&](XMLDocument& document) {
      document.SetOptions({XMLDocOption::kNodeAutoIndent});
      document.SetNodeIndentStr(c.unit);
    };
    XMLDocument loaded(true), built(true);
    prepare(loaded);
    prepare(built);
    XMLNode* top_built;
    if (c.into_element) {
      XMLNode* holder = loaded.AddChild("x")->AddChild("y")->AddChild("holder");
      // Loading into an element turns that element into the loaded root, so holder becomes r. This
      // is why the built tree adds "r" at that place and not below a holder.
      holder->LoadFromXML(xml, false, true);
      top_built = built.AddChild("x")->AddChild("y")->AddChild("r");
    } else {
      loaded.LoadFromXML(xml);
      top_built = built.AddChild("r");
    }
    // Added in the order in which a parser meets them, so that both trees see the same sequence of
    // insertions.
    XMLNode* a = top_built->AddChild("a");
    a->AddChild("b")->AddChild("c");
    a->AddChild("d");
    top_built->ChildNodes()->Add(built.CreateNode("n", XMLNodeType::kComment));
    top_built->AddChild("e");
    std::string saved_loaded, saved_built;
    loaded.SaveToXML(saved_loaded);
    built.SaveToXML(saved_built);
    EXPECT_EQ(saved_loaded, saved_built);
    // And indentation did go in.
    const std::string before_a = *c.unit ? std::string(c.unit) + "<a>" : "\r\n<a>";
    // Without a unit just the line break can be looked for; with one, the unit directly before the
    // tag is enough.
    EXPECT_NE(saved_loaded.find(before_a), std::string::npos);
  }
}

TEST(CompactDocument, MillionDeepDocumentLoadsSavesAndFrees) {
  constexpr int kDepth = 1000000;
  std::string xml;
  // A level takes seven bytes, three for "<e>" and four for "</e>", so eight leaves room for the
  // "x" and avoids regrowing.
  xml.reserve(kDepth * 8);
  for (int i = 0; i < kDepth; ++i) xml += "<e>";
  xml += "x";
  for (int i = 0; i < kDepth; ++i) xml += "</e>";
  {
    XMLDocument document(false);
    document.LoadFromXML(xml, false);
    std::string saved;
    document.SaveToXML(saved);
    EXPECT_EQ(saved, xml);
    // Moving the deep subtree re-homes every node without recursion.
    std::unique_ptr<XMLNode> extracted = document.ChildNodes()->Extract(0);
    // Taken before the move, which empties the unique_ptr. The pointer stays good because the
    // other document's list then owns the node.
    XMLNode* top = extracted.get();
    XMLDocument other(true);
    other.ChildNodes()->Add(std::move(extracted));
    // Looks one level below the moved node, since the owner has to change throughout the subtree
    // and not just at its top.
    EXPECT_EQ(top->ChildNodes()->First()->OwnerDocument(), &other);
  }
  XMLDocument sax(false);
  // The same depth without a tree, so that the parser's own record of open elements is tried
  // alone.
  sax.LoadFromXML(xml, true);
}

}  // namespace
}  // namespace tolvane::compact

namespace TOLVANE_NAMESPACE::compact {
namespace {

// Mutated documents either parse or raise the document's own error, in both modes, and
// (under the sanitizers) never touch memory outside the window.
TEST(CompactParser, MutatedInputsFailCleanly) {
  const std::string seed_document =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r><r a=\"1\" b='&lt;'>"
      "<!-- c --><x k=\"v\"/>t&amp;&#65;<![CDATA[d]]><?p q?></r>";
  const char kBytes[] = "<>/\"'=&;?!-[] a\r\n#x";
  // The fixed start value makes a failing round repeatable. It must not be zero: shifts and
  // exclusive-ors of zero give zero for good.
  uint64_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string xml = seed_document;
    const int edits = 1 + static_cast<int>(next() % 4);
    // An earlier edit may have cut the text to nothing, and the remainder by its size would then
    // divide by zero.
    for (int e = 0; e < edits && !xml.empty(); ++e) {
      const size_t at = next() % xml.size();
      // Minus one leaves out the zero byte that ends the literal.
      const char byte = kBytes[next() % (sizeof kBytes - 1)];
      switch (next() % 4) {
        case 0:
          xml[at] = byte;
          break;
        case 1:
          xml.insert(xml.begin() + static_cast<long>(at), byte);
          break;
        case 2:
          xml.erase(at, 1);
          break;
        default:
          xml.resize(at);
          break;
      }
    }
    // Pad some cases past the window so that the seams are exercised too.
    if (round % 5 == 0) xml.insert(xml.size() / 2, std::string(8190, ' '));
    for (bool sax_mode : {true, false}) {
      XMLDocument document(false);
      // Recording makes the handlers build strings from the names, paths and values, so these are
      // actually read.
      Recorder recorder(document);
      try {
        document.LoadFromXML(xml, sax_mode);
        ++parsed;
        if (!sax_mode) {
          // What was accepted must also be writable. The save sits inside the try block, so the
          // document's own error is tolerated there as well.
          std::string saved;
          document.SaveToXML(saved);
        }
      } catch (const XMLDocError&) {
      }
    }
  }
  // Up to 6000 loads are counted. The bound shows that a fair number got through, as a run where
  // nothing parsed would prove little.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace tolvane::compact

namespace TOLVANE_NAMESPACE::compact {
namespace {

TEST(CompactDocument, FilesRoundTrip) {
  const std::string path = testing::TempDir() + "compact_document_test.xml";
  XMLDocument document("root", "UTF-8");
  // The "<" has to be escaped on the way to the file and decoded again when it is loaded.
  document.DocumentElement()->SetAttribute("k", "a<b");
  document.SaveToFile(path);
  XMLDocument loaded(false);
  loaded.LoadFromFile(path, false);
  EXPECT_EQ(loaded.DocumentElement()->GetAttribute("k"), "a<b");
  EXPECT_EQ(loaded.Encoding(), "UTF-8");

  XMLNode* root = loaded.DocumentElement();
  root->SaveToFile(path);
  XMLNode* holder = loaded.DocumentElement()->AddChild("holder");
  // The new child takes over the name and the attributes of the root stored in the file; its old
  // name is gone.
  holder->LoadFromFile(path);
  EXPECT_EQ(holder->NodeName(), "root");
  EXPECT_EQ(holder->GetAttribute("k"), "a<b");
  // Removed before the last check, so that opening the path fails and raises the platform's error,
  // not the document's.
  std::remove(path.c_str());
  EXPECT_THROW(loaded.LoadFromFile(path, true), platform::FileOpenError);
}

}  // namespace
}  // namespace tolvane::compact

namespace TOLVANE_NAMESPACE::compact {
namespace {

TEST(CompactParser, ShortReadsGiveTheSameEvents) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\"><!--c-->";
  // The elements come to about 65,000 bytes, nearly eight windows, so refills and short reads meet
  // many times.
  for (int i = 0; i < 3000; ++i) xml += "<e k=\"" + std::to_string(i) + "\">t&amp;</e>";
  xml += "<![CDATA[d]]></r>";
  // The reference run loads the text as a whole; the chunked runs must give the same lines in the
  // same order.
  const std::vector<std::string> expected = SaxEvents(xml);
  // With one byte per read every construct arrives in pieces. The other sizes do not divide the
  // 8192-byte window evenly, so chunk ends and window ends keep drifting apart.
  for (int64_t chunk : {1, 3, 7, 100, 5000}) {
    SCOPED_TRACE(chunk);
    fuzz::ChunkStream stream(xml, chunk);  // at most chunk bytes per Read, as a pipe may
    XMLDocument document(false);
    Recorder recorder(document);
    document.LoadFromStream(stream, true);
    EXPECT_EQ(recorder.lines, expected);
  }
}

}  // namespace
}  // namespace tolvane::compact
