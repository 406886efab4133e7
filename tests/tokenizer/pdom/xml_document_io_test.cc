// Loading with the white-space rules, declarations and errors, saving with the indent,
// BOM and encoding rules, and a document nested a million deep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/stream.h"
#include "test_util.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/text_reader.h"
#include "tokenizer/text/xml_chars.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

using testing::U16;
using testing::U8;

// The children of a node as type:value (or the element's name), for comparing shapes.
std::string Shape(const XMLNode* node) {
  // Lists direct children, joined by commas, and does not descend. Under kPreserveAll the input
  // <a>  <b/> </a> gives "'  ',b,' '", and a node without children gives an empty string.
  std::string out;
  for (XMLNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    if (!out.empty()) out += ",";
    if (c->NodeType() == XMLNodeType::kElement) {
      out += U8(c->NodeName());
    } else {
      // Everything that is not an element is shown by its quoted value, so text, CDATA, comments
      // and processing instructions look alike here: <?p q?> appears as 'q'. A test that cares
      // about the kind has to check NodeType itself.
      out += "'" + U8(c->NodeValue()) + "'";
    }
  }
  return out;
}

TEST(XMLDocumentLoadTest, WhiteSpaceHandling) {
  using W = XMLWhiteSpaceHandling;
  // Each shape describes one level below the document element. Rows with nested elements therefore
  // pin the top level, and the text further down is checked after the loop.
  struct Case {
    const char* desc;
    W handling;
    const char* xml;
    const char* shape;  // the document element's children
  } cases[] = {
      {"default drops indentation", W::kPreserveInTextOnly, "<a>  <b/> </a>", "b"},
      {"preserve all", W::kPreserveAll, "<a>  <b/> </a>", "'  ',b,' '"},
      {"trim", W::kTrim, "<a>  x  </a>", "'x'"},
      {"text only keeps real text", W::kPreserveInTextOnly, "<a>  x  </a>", "'  x  '"},
      {"auto tag preserve", W::kAutoTag, "<a xml:space=\"preserve\">  x  </a>", "'  x  '"},
      {"auto tag without attribute", W::kAutoTag, "<a>  x  </a>", "'x'"},
      {"auto tag inherits", W::kAutoTag, "<a xml:space='Preserve'><b> x </b></a>", "b"},
      {"trim drops empty text", W::kTrim, "<a> <b/>\r\n</a>", "b"},
      {"auto tag nested settings", W::kAutoTag,
       "<a xml:space='preserve'> p <b><c xml:space='default'> c <d> d </d></c> b </b></a>",
       "' p ',b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    XMLDocument doc;
    // The handling has to be set before the load, because blank text is dropped or trimmed while
    // the nodes are being built.
    doc.SetWhiteSpaceHandling(c.handling);
    ASSERT_TRUE(doc.LoadFromXML_UTF8(c.xml));
    EXPECT_EQ(Shape(doc.DocumentElement()), c.shape);
  }
  XMLDocument doc;
  doc.SetWhiteSpaceHandling(W::kAutoTag);
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a xml:space=\"preserve\">  x  </a>"));
  EXPECT_FALSE(doc.DocumentElement()->HasAttributes());  // consumed, not an attribute node
  // The attribute is written back from the element's own white-space setting, since the line above
  // shows that no attribute node holds it.
  EXPECT_EQ(doc.XML_UTF8(), "<a xml:space=\"preserve\">  x  </a>");
  // Written only where it differs from the parent's.
  ASSERT_TRUE(
      doc.LoadFromXML_UTF8("<a xml:space=\"preserve\"><b xml:space=\"preserve\"> x </b></a>"));
  EXPECT_EQ(doc.XML_UTF8(), "<a xml:space=\"preserve\"><b> x </b></a>");
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a xml:space='preserve'><b> x </b></a>"));
  // The inner element has no xml:space of its own, so its blanks survive through the setting
  // inherited from its parent.
  EXPECT_EQ(Shape(doc.DocumentElement()->FirstChild()), "' x '");
  ASSERT_TRUE(doc.LoadFromXML_UTF8(
      "<a xml:space='preserve'><b><c xml:space='default'> c <d> d </d></c> b </b></a>"));
  // Three levels are at work. The text of b inherits preserve from a and stays ' b ', even though
  // it follows c, so closing c must bring the outer setting back. Inside c the default applies and
  // ' c ' is trimmed to 'c', and d inherits that, giving 'd'.
  XMLNode* b = doc.DocumentElement()->FirstChild();
  EXPECT_EQ(Shape(b), "c,' b '");
  EXPECT_EQ(Shape(b->FirstChild()), "'c',d");
  EXPECT_EQ(Shape(b->FirstChild()->LastChild()), "'d'");
}

TEST(XMLDocumentLoadTest, EditingUnderAutoTagMarksThePreservingElement) {
  XMLDocument doc(u"r");
  doc.SetWhiteSpaceHandling(XMLWhiteSpaceHandling::kAutoTag);
  XMLNode* e = doc.DocumentElement()->AddChild(u"e");
  // Two blanks in a row would not survive a trimming load, so adding this text marks the element
  // as preserving. The single blank in "a b" below needs no mark, and f is saved without the
  // attribute.
  e->AddText(u"a  b");
  EXPECT_EQ(e->PreserveWhiteSpace(), XMLPreserveWhiteSpace::kPreserve);
  doc.DocumentElement()->AddChild(u"f")->AddText(u"a b");
  EXPECT_EQ(doc.XML_UTF8(), "<r><e xml:space=\"preserve\">a  b</e><f>a b</f></r>");
  // A detached element has no parent to inherit from: its own setting is written.
  XMLNode* detached = doc.CreateElement(u"d");
  // One leading blank is enough to need preserving, because trimming would remove it.
  detached->AddText(u" x");
  EXPECT_EQ(detached->XML_UTF8(), "<d xml:space=\"preserve\"> x</d>");
  // Outside loading the default handling drops blank text and keeps the rest whole.
  XMLDocument plain(u"r");
  // A null result means that no node was added. Callers that chain on the result, as the next line
  // does, may do so only with text that is known to be kept.
  EXPECT_EQ(plain.DocumentElement()->AddText(u" \r\n"), nullptr);
  EXPECT_EQ(plain.DocumentElement()->AddText(u" x ")->NodeValue(), u" x ");
}

// Text added by editing: blank text is dropped only by the default handling, trimmed text
// that ends up empty adds nothing, and under kAutoTag text that needs preserving marks its
// element.
TEST(XMLDocumentLoadTest, AddTextOutsideLoading) {
  using W = XMLWhiteSpaceHandling;
  using P = XMLPreserveWhiteSpace;
  // The kAutoTag rows mark out when preserving is needed: "a b" and "a\r\nb" hold a single
  // separator and leave the element at kInherit, while "a\r\n b" has a line break followed by a
  // space, which makes two in a row, and sets kPreserve.
  struct Case {
    W handling;
    const char16_t* text;
    const char16_t* added;  // null: no node
    P element_after;
  } cases[] = {
      {W::kPreserveInTextOnly, u" \r\n", nullptr, P::kInherit},
      {W::kPreserveInTextOnly, u" x ", u" x ", P::kInherit},
      {W::kTrim, u" \t x \r\n", u"x", P::kInherit},
      {W::kTrim, u"   ", nullptr, P::kInherit},
      {W::kPreserveAll, u"  ", u"  ", P::kInherit},
      {W::kAutoTag, u"  ", u"  ", P::kPreserve},
      {W::kAutoTag, u"a b", u"a b", P::kInherit},
      {W::kAutoTag, u"a\r\nb", u"a\r\nb", P::kInherit},  // CR LF counts as one
      {W::kAutoTag, u"a\r\n b", u"a\r\n b", P::kPreserve},
      {W::kAutoTag, u"", nullptr, P::kInherit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    XMLDocument doc(u"r");
    doc.SetWhiteSpaceHandling(c.handling);
    XMLNode* node = doc.DocumentElement()->AddText(c.text);
    if (c.added == nullptr) {
      EXPECT_EQ(node, nullptr);
      EXPECT_FALSE(doc.DocumentElement()->HasChildNodes());
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->NodeValue(), c.added);
    }
    // Checked for rows without a node too: the empty text under kAutoTag must leave the element
    // unmarked.
    EXPECT_EQ(doc.DocumentElement()->PreserveWhiteSpace(), c.element_after);
  }
}

TEST(XMLDocumentLoadTest, DeclarationRepeatedAttributesAndEntities) {
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8(
      "<?xml version=\"1.0\" encoding=\"windows-1250\" standalone=\"no\"?>"
      "<!DOCTYPE r [<!ENTITY e \"ee\">]><r a=\"1\" b=\"2\" a=\"3\">&e;<!--c--><![CDATA[d]]>"
      "<?p q?></r>"));
  XMLNode* declaration = doc.Node()->FirstChild();
  ASSERT_EQ(declaration->NodeType(), XMLNodeType::kXMLDeclaration);
  // The declaration node keeps its pseudo-attributes as one string in its value, while the
  // encoding and the code page are also available from the document.
  EXPECT_EQ(U8(declaration->NodeValue()),
            "version=\"1.0\" encoding=\"windows-1250\" standalone=\"no\"");
  EXPECT_EQ(doc.Encoding(), u"windows-1250");
  EXPECT_EQ(doc.CodePage(), 1250);
  EXPECT_EQ(declaration->NextSibling()->NodeType(), XMLNodeType::kDocType);
  XMLNode* root = doc.DocumentElement();
  // Three attributes are written but a occurs twice. The later value 3 replaces 1 in the existing
  // node, so a keeps its place ahead of b.
  EXPECT_EQ(root->AttributeCount(), 2);
  EXPECT_EQ(root->GetAttribute(u"a"), u"3");
  EXPECT_EQ(U8(root->FirstAttribute()->NodeName()), "a");
  // With expansion on, &e; arrives as ordinary text holding the entity's value, so no reference
  // node appears among the children.
  EXPECT_EQ(Shape(root), "'ee','c','d','q'");
  std::u16string value;
  EXPECT_TRUE(doc.ReaderSettings().EntityList().Find(u"e", value));  // handed over
  EXPECT_EQ(value, u"ee");
  // A failed load hands nothing over.
  EXPECT_FALSE(doc.LoadFromXML_UTF8("<!DOCTYPE r [<!ENTITY f \"ff\">]><r>&f;</x>"));
  // The failed load declared f, yet the list still holds just what the last successful load gave
  // it: e is found and f is not.
  EXPECT_FALSE(doc.ReaderSettings().EntityList().Find(u"f", value));
  EXPECT_TRUE(doc.ReaderSettings().EntityList().Find(u"e", value));

  XMLDocument unexpanded;
  // With expansion off, a&amp;b becomes three siblings: the text a, a reference named amp and the
  // text b. The reference is thus the second child, and Text() still resolves it to "&".
  unexpanded.ReaderSettings().SetExpandEntities(false);
  ASSERT_TRUE(unexpanded.LoadFromXML_UTF8("<r>a&amp;b</r>"));
  XMLNode* reference = unexpanded.DocumentElement()->FirstChild()->NextSibling();
  ASSERT_EQ(reference->NodeType(), XMLNodeType::kEntityReference);
  EXPECT_EQ(U8(reference->NodeName()), "amp");
  EXPECT_EQ(unexpanded.DocumentElement()->Text(), u"a&b");
  EXPECT_EQ(unexpanded.XML_UTF8(), "<r>a&amp;b</r>");
}

// Uses enough attributes that finding repeats has to work on a long start tag, with repeats of an
// early, a middle and the last name.
TEST(XMLDocumentLoadTest, WideStartTagKeepsOneAttributePerName) {
  std::string xml = "<r";
  for (int i = 0; i < 300; ++i) xml += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  xml += " n5=\"again\" n200=\"again\" n299=\"last\"/>";
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8(xml));
  XMLNode* root = doc.DocumentElement();
  // 303 attributes are written, and three of them repeat a name, so 300 nodes remain. Each repeat
  // changes the value in place instead of appending a node.
  EXPECT_EQ(root->AttributeCount(), 300);
  EXPECT_EQ(root->GetAttribute(u"n5"), u"again");
  EXPECT_EQ(root->GetAttribute(u"n200"), u"again");
  EXPECT_EQ(root->GetAttribute(u"n299"), u"last");
  EXPECT_EQ(root->GetAttribute(u"n7"), u"7");
  EXPECT_EQ(U8(root->LastAttribute()->NodeName()), "n299");
}

// Elements that repeat, reorder, add or drop attribute names, with values narrow, wide,
// empty and repeated, keep each attribute's own name and value.
TEST(XMLDocumentLoadTest, RepeatingElementsKeepEachAttributeAsWritten) {
  // Where the saved text differs from the input, a repeated name keeps the position of its first
  // occurrence and the value of its last: b="3" a="4" b="5" is saved as b="5" a="4".
  struct {
    const char* desc;
    const char* xml;
    const char* saved;  // null: the input itself
  } cases[] = {
      {"same names in the same order", "<r><e a=\"1\" b=\"2\"/><e a=\"3\" b=\"4\"/></r>", nullptr},
      {"same names swapped", "<r><e a=\"1\" b=\"2\"/><e b=\"3\" a=\"4\"/></r>", nullptr},
      {"names sharing a prefix", "<r><e ab=\"1\"/><e a=\"2\"/><e abc=\"3\" ab=\"4\"/></r>",
       nullptr},
      {"more, then fewer names",
       "<r><e a=\"1\"/><e a=\"2\" b=\"3\" c=\"4\"/><f c=\"5\"/><e a=\"6\"/></r>", nullptr},
      {"a new name where a known one stood",
       "<r><e a=\"1\" b=\"2\"/><e a=\"3\" z=\"4\"/><e a=\"5\" b=\"6\"/></r>", nullptr},
      {"values wide, empty, alike and equal to names",
       "<r><e a=\"\u0142\" b=\"\" c=\"x\"/><e a=\"x\" b=\"b\" c=\"\u00e9\"/></r>", nullptr},
      {"a repeated name keeps the last value",
       "<r><e a=\"1\" b=\"2\"/><e b=\"3\" a=\"4\" b=\"5\"/><e a=\"6\" a=\"\u0142\"/></r>",
       "<r><e a=\"1\" b=\"2\"/><e b=\"5\" a=\"4\"/><e a=\"\u0142\"/></r>"},
      {"a name repeated at the same place in each element",
       "<r><e a=\"1\" a=\"2\"/><e a=\"3\" b=\"4\" a=\"5\"/><e a=\"6\" b=\"7\" a=\"8\"/></r>",
       "<r><e a=\"2\"/><e a=\"5\" b=\"4\"/><e a=\"8\" b=\"7\"/></r>"},
      {"attributes before text, children and the end",
       "<r a=\"1\">t<e b=\"2\"><f c=\"3\"/></e><?p q?><g d=\"4\"/></r>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    XMLDocument doc;
    ASSERT_TRUE(doc.LoadFromXML_UTF8(c.xml));
    EXPECT_EQ(doc.XML_UTF8(), c.saved ? c.saved : c.xml);
    // Every value is in the table under its own id.
    for (XMLNode* e = doc.DocumentElement()->FirstChild(); e; e = e->NextSibling()) {
      // Covers the attributes of the root's direct children. A text node among them has no
      // attributes, so the inner loop does not run for it.
      for (XMLNode* a = e->FirstAttribute(); a; a = a->NextSibling()) {
        // Compares ids and not just text: if a value had been stored a second time, the node would
        // hold an id other than the one the lookup returns.
        EXPECT_EQ(doc.IndexOfString(a->NodeValue()), a->NodeValueId());
      }
    }
  }
}

TEST(XMLDocumentLoadTest, DocTypeAcrossTheBlockSeamIsKeptWhole) {
  // The reader decodes 16384-byte blocks; this subset starts in the first and ends in the
  // second, and its text must survive whole so that the saved document loads again.
  const std::string subset = "<!ENTITY e \"" + std::string(16360, 'x') + "\">";
  const std::string xml = "<!DOCTYPE d [" + subset + "]><d>&e;</d>";
  struct {
    const char* desc;
    bool strict;
    bool well_formed;
  } const kCases[] = {
      {"strict", true, false},
      {"lenient", false, false},
      {"well-formed level", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    XMLDocument doc;
    doc.ReaderSettings().SetStrictXML(c.strict);
    doc.ReaderSettings().SetWellFormed(c.well_formed);
    ASSERT_TRUE(doc.LoadFromBuffer(xml.data(), static_cast<int32_t>(xml.size())))
        << (doc.ParseError() ? doc.ParseError()->Reason() : std::string());
    XMLNode* doctype = doc.Node()->FirstChild();
    ASSERT_EQ(doctype->NodeType(), XMLNodeType::kDocType);
    EXPECT_EQ(U8(doctype->NodeValue()), "d [" + subset + "]");
    // The entity expands to its full value, which shows that the declaration was parsed across the
    // seam and not merely copied into the node.
    EXPECT_EQ(doc.DocumentElement()->Text().size(), 16360u);
    const std::string saved = doc.XML_UTF8();
    XMLDocument again;
    again.ReaderSettings().SetStrictXML(c.strict);
    again.ReaderSettings().SetWellFormed(c.well_formed);
    ASSERT_TRUE(again.LoadFromBuffer(saved.data(), static_cast<int32_t>(saved.size())));
    // The saved text is compared with a save of the reloaded document, so a character lost on
    // either pass shows up.
    EXPECT_EQ(again.XML_UTF8(), saved);
  }
}

TEST(XMLDocumentLoadTest, MalformedInputLeavesOnlyTheDocumentNode) {
  const char* cases[] = {"<a><b></a>",     "<a><b>",      "<a x=1/>",
                         "<a>&bogus;</a>", "<a>\x01</a>", "<a><b/></c>"};
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    // The document starts with a root element, so the checks below also prove that the earlier
    // content is gone, not just the partly built new nodes.
    XMLDocument doc(u"previous");
    EXPECT_FALSE(doc.LoadFromXML_UTF8(xml));
    EXPECT_NE(doc.ParseError(), nullptr);
    EXPECT_EQ(doc.Node()->FirstChild(), nullptr);
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    // The document node is not part of this count, so an emptied document reports 0 while Node()
    // can still be used.
    EXPECT_EQ(doc.AbsoluteNodeCount(), 0u);
  }
  XMLDocument doc;
  EXPECT_FALSE(doc.LoadFromXML_UTF8("<a><b></a>"));
  ASSERT_NE(doc.ParseError(), nullptr);
  EXPECT_TRUE(doc.LoadFromXML_UTF8("<ok/>"));  // the next load starts clean
  EXPECT_EQ(doc.ParseError(), nullptr);
}

TEST(XMLDocumentLoadTest, ReaderSettingsDecideWhatReachesTheDocument) {
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a/><!--after-->"));
  EXPECT_EQ(Shape(doc.Node()), "a");  // reading ends with the document element
  // Settings stay with the document between loads, so from here on reading continues past the
  // document element and the trailing comment is kept.
  doc.ReaderSettings().SetBreakReading(text::XMLBreakReading::kNone);
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a/><!--after-->"));
  EXPECT_EQ(Shape(doc.Node()), "a,'after'");
  // A lenient stray end tag at document level leaves the load at the document node.
  doc.ReaderSettings().SetStrictXML(false);
  // The stray </x> has no open element to close. If it moved the insertion point above the
  // document node, y would have nowhere to go; instead y becomes a second top-level element.
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<r/></x><y/>"));
  EXPECT_EQ(Shape(doc.Node()), "r,y");
}

// A reader that raises instead of recording its error leaves the nodes built so far, and
// the document is no longer loading: text added afterwards follows the editing rules.
TEST(XMLDocumentLoadTest, RaisingReaderLeavesTheNodesBuiltSoFar) {
  XMLDocument doc;
  doc.SetWhiteSpaceHandling(XMLWhiteSpaceHandling::kAutoTag);
  doc.ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  EXPECT_THROW(doc.LoadFromXML_UTF8("<a><b>  x  </b><c></a>"), text::TextReaderException);
  // The error left as an exception, so nothing is recorded for ParseError to return.
  EXPECT_EQ(doc.ParseError(), nullptr);
  ASSERT_NE(doc.DocumentElement(), nullptr);
  // The mismatched </a> arrives while c is open, so both b and c have already been attached.
  EXPECT_EQ(Shape(doc.DocumentElement()), "b,c");
  EXPECT_EQ(Shape(doc.DocumentElement()->FirstChild()), "'x'");  // trimmed while loading
  // This tells the two modes apart: a document still in its loading state would trim the text to
  // "y". Since the load ended by an exception, the state has to be reset on that path as well as
  // on a normal return.
  XMLNode* added = doc.DocumentElement()->AddText(u"  y  ");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->NodeValue(), u"  y  ");
  EXPECT_EQ(doc.DocumentElement()->PreserveWhiteSpace(), XMLPreserveWhiteSpace::kPreserve);
}

// A reader that raises just after an attribute still leaves that attribute whole (a
// known name, whose value a load otherwise adds with the next token).
TEST(XMLDocumentLoadTest, RaisingAfterAnAttributeKeepsItsValue) {
  XMLDocument doc;
  doc.ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  // The first b makes k a known name. In the second b the reader fails at the stray "<", before a
  // further token could complete the attribute, so the pending value "w" has to be stored while
  // the exception passes through.
  EXPECT_THROW(doc.LoadFromXML_UTF8("<a><b k=\"v\"/><b k=\"w\" <"), text::TextReaderException);
  ASSERT_NE(doc.DocumentElement(), nullptr);
  XMLNode* b = doc.DocumentElement()->LastChild();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAttribute(u"k"), u"w");
  // The value must be in the string table under the id the node holds; readable text alone would
  // not show that.
  EXPECT_EQ(doc.IndexOfString(u"w"), b->FirstAttribute()->NodeValueId());
}

TEST(XMLDocumentLoadTest, EveryEntryPointLoadsTheSameDocument) {
  const std::string xml = "<r a=\"\u00e9\">t</r>";
  const std::u16string wide = U16(xml);
  const std::vector<uint8_t> bytes(xml.begin(), xml.end());
  // Per process: the 8-bit twin of this test runs at the same time under ctest -j.
  const std::string file =
      ::testing::TempDir() + "pdom_entry_points_" + std::to_string(::getpid()) + ".xml";
  {
    // The inner scope closes the file before the load cases open it.
    platform::FileStream out(file, platform::FileMode::kCreate);
    out.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));
  }
  platform::MemoryStream stream;
  stream.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));
  struct Case {
    const char* desc;
    std::function<bool(XMLDocument&)> load;
  } cases[] = {
      {"stream",
       [&](XMLDocument& d) {
         // Writing left the position at the end of the stream, so it has to be rewound or the load
         // would find no input.
         stream.SetPosition(0);
         return d.LoadFromStream(stream);
       }},
      {"file", [&](XMLDocument& d) { return d.LoadFromFile(file); }},
      {"UTF-16 string", [&](XMLDocument& d) { return d.LoadFromXML(wide); }},
      {"UTF-8 string", [&](XMLDocument& d) { return d.LoadFromXML_UTF8(xml); }},
      {"byte array", [&](XMLDocument& d) { return d.LoadFromBuffer(bytes); }},
      {"pointer",
       [&](XMLDocument& d) {
         return d.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // Starting from a document with content checks that each entry point replaces it and does not
    // append to it.
    XMLDocument doc(u"previous");
    ASSERT_TRUE(c.load(doc));
    EXPECT_EQ(doc.XML_UTF8(), xml);
  }
  platform::RemoveFile(file);
  // A file that can't be opened raises, unlike malformed XML, which makes the load return false
  // under the default settings.
  EXPECT_THROW(XMLDocument().LoadFromFile(file), platform::FileOpenError);

  // A pointer and length that describe no memory are refused before the document changes.
  XMLDocument doc(u"kept");
  try {
    doc.LoadFromBuffer(bytes.data(), -1);
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "The buffer length can't be negative.");
  }
  try {
    // The same check applies when loading into an element, and here the length is valid but the
    // pointer is null.
    doc.DocumentElement()->LoadFromBuffer(nullptr, 5);
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "The buffer can't be null when its length is not 0.");
  }
  // Neither refused call touched the tree, so the arguments must be checked before the old
  // children are removed.
  EXPECT_EQ(doc.XML_UTF8(), "<kept/>");
}

TEST(XMLDocumentLoadTest, LoadsIntoAnElementOnly) {
  XMLDocument doc(u"r");
  XMLNode* root = doc.DocumentElement();
  root->SetAttribute(u"keep", u"1");
  root->AddChild(u"old");
  // Loading into an element replaces its children, so old is gone, but leaves the element's own
  // attributes as they were.
  ASSERT_TRUE(root->LoadFromXML_UTF8("<x><y/></x>"));
  EXPECT_EQ(Shape(root), "x");
  EXPECT_EQ(root->GetAttribute(u"keep"), u"1");
  try {
    // A comment can't hold children, so the call raises before reading anything into it.
    root->AddComment(u"c")->LoadFromXML_UTF8("<x/>");
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "Node must be a DOMDocument or an element.");
  }
}

TEST(XMLDocumentLoadTest, BreakNodeStopsAPartialLoad) {
  xml::XMLReader reader;
  reader.InitXML_UTF8("<list><item>1</item><item>2</item></list>");
  XMLDocument doc;
  xml::XMLReaderToken* token = nullptr;
  // Read up to the first item by hand, then let the DOM load that item only.
  ASSERT_TRUE(reader.ReadNextToken(token));  // list
  ASSERT_TRUE(reader.ReadNextToken(token));  // >
  ASSERT_TRUE(reader.ReadNextToken(token));  // item
  // The reader has already consumed the item's name, so its node is created by hand and the load
  // continues with the content that follows.
  XMLNode* item = doc.Node()->AddChild(token->token_name);
  // The last argument is the node to stop at. Once the closing tag of item brings the load back to
  // the document node, it returns and does not read on through the rest of the list.
  ASSERT_TRUE(item->LoadFromReader(reader, token, doc.Node()));
  EXPECT_EQ(item->Text(), u"1");
  EXPECT_EQ(token->token_type, xml::XMLReaderTokenType::kCloseElement);
  // Nothing beyond the first item was consumed, so the next token is the start of the second one.
  ASSERT_TRUE(reader.ReadNextToken(token));
  EXPECT_EQ(U8(token->token_name), "item");
}

TEST(XMLDocumentSaveTest, IndentTypes) {
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a><b>t</b><c><![CDATA[x]]></c><d><e/><f/></d></a>"));
  struct Case {
    XMLIndentType type;
    const char* xml;
  } cases[] = {
      {XMLIndentType::kNone, "<a><b>t</b><c><![CDATA[x]]></c><d><e/><f/></d></a>"},
      {XMLIndentType::kFlat,
       "<a>\r\n<b>t</b>\r\n<c><![CDATA[x]]></c>\r\n<d>\r\n<e/>\r\n<f/>\r\n</d>\r\n</a>"},
      {XMLIndentType::kIndent,
       "<a>\r\n  <b>t</b>\r\n  <c><![CDATA[x]]></c>\r\n  <d>\r\n    <e/>\r\n    <f/>\r\n  </d>"
       "\r\n</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(doc.XML_UTF8(c.type), c.xml);
    EXPECT_EQ(U8(doc.XML(c.type)), c.xml);
    XMLDocument again;
    ASSERT_TRUE(again.LoadFromXML(doc.XML(c.type)));
    // Every layout reloads to the same tree, because the default handling drops the blank text
    // that the indentation added between elements.
    EXPECT_EQ(again.XML_UTF8(), cases[0].xml);  // the indentation is dropped on loading
  }
  // Passing a type to XML or XML_UTF8 overrides the writer setting for that call only.
  EXPECT_EQ(doc.WriterSettings().IndentType(), XMLIndentType::kNone);  // restored
  // Mixed content: only a single text or CDATA child keeps the end tag on its line.
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a>t<b/></a>"));
  EXPECT_EQ(doc.XML_UTF8(XMLIndentType::kIndent), "<a>\r\n  t\r\n  <b/>\r\n</a>");
}

TEST(XMLDocumentSaveTest, BomAndEncodingRules) {
  // The second argument adds a declaration, which is the one expected in the bytes below: version
  // 1.0, utf-8, standalone yes.
  XMLDocument doc(u"r", true);
  doc.DocumentElement()->AddText(u"\u00e9");
  // Streams and buffers follow the declared encoding and WriteBOM; strings never have a BOM.
  std::string bytes;
  doc.SaveToBuffer(bytes);
  EXPECT_EQ(bytes,
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"
            "<r>\xC3\xA9</r>");
  EXPECT_EQ(doc.XML_UTF8().substr(0, 5), "<?xml");
  doc.WriterSettings().SetWriteBOM(false);
  doc.SaveToBuffer(bytes);
  EXPECT_EQ(bytes.substr(0, 5), "<?xml");

  doc.SetEncoding(u"iso-8859-1");
  std::vector<uint8_t> latin;
  doc.SaveToBuffer(latin);
  std::string latin_text(latin.begin(), latin.end());
  // In this encoding the character is the single byte E9, where UTF-8 needs C3 A9.
  EXPECT_NE(latin_text.find("<r>\xE9</r>"), std::string::npos);
  XMLDocument back;
  ASSERT_TRUE(back.LoadFromBuffer(latin));
  EXPECT_EQ(back.DocumentElement()->Text(), u"\u00e9");

  doc.SetEncoding(u"utf-16");
  doc.WriterSettings().SetWriteBOM(true);
  platform::MemoryStream stream;
  doc.SaveToStream(stream);
  // Guards the reads from Memory() below, so this has to be a fatal assertion.
  ASSERT_GE(stream.Size(), 4);
  // FF FE is the byte order mark with the low byte first.
  EXPECT_EQ(static_cast<uint8_t>(stream.Memory()[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(stream.Memory()[1]), 0xFE);
  // Saving left the position at the end, so the stream is rewound before it is read back.
  stream.SetPosition(0);
  XMLDocument utf16;
  ASSERT_TRUE(utf16.LoadFromStream(stream));
  EXPECT_EQ(utf16.DocumentElement()->Text(), u"\u00e9");
  EXPECT_EQ(utf16.XML_UTF8(), doc.XML_UTF8());
}

// A declared name beyond the alias table that the platform's converter knows: the document
// is read in it, reports its code page where it has one, and saves in it, so a re-save
// reads back the same text.
TEST(XMLDocumentSaveTest, EncodingNamedBeyondTheTableReadsReportsAndSavesAlike) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    uint16_t code_page;  // 65001 where the converter has no number for it
  };
  const Case kCases[] = {
      {"cp1252", "\x80", u"\u20AC", 1252},
      {"latin1", "\xE9", u"\u00E9", 28591},
      {"TIS-620", "\xA1", u"\u0E01", 65001},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The byte is put in raw. 0x80, 0xE9 and 0xA1 are not valid UTF-8 in this position, so the
    // expected text can only come from converting by the declared name.
    const std::string xml =
        std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?><r>" + c.bytes + "</r>";
    XMLDocument doc;
    ASSERT_TRUE(doc.LoadFromBuffer(std::vector<uint8_t>(xml.begin(), xml.end())));
    EXPECT_EQ(doc.DocumentElement()->Text(), c.text);
    // For TIS-620 this is 65001 although the text was decoded correctly, so the reported code page
    // does not identify the encoding in every case; the declared name does.
    EXPECT_EQ(doc.CodePage(), c.code_page);
    std::vector<uint8_t> saved;
    doc.SaveToBuffer(saved);
    // Reloading shows that the save used the encoding it declares. Writing UTF-8 under the old
    // name would give different text here.
    XMLDocument again;
    ASSERT_TRUE(again.LoadFromBuffer(saved));
    EXPECT_EQ(again.DocumentElement()->Text(), c.text);
  }
}

TEST(XMLDocumentSaveTest, FileAndWriterGiveTheStreamBytes) {
  XMLDocument doc(u"r", true);
  doc.DocumentElement()->AddChild(u"c")->AddText(u"\u00e9");
  std::vector<uint8_t> expected;
  doc.SaveToBuffer(expected);
  const std::string file =
      ::testing::TempDir() + "pdom_save_to_file_" + std::to_string(::getpid()) + ".xml";
  doc.SaveToFile(file);
  platform::MemoryStream saved;
  saved.LoadFromFile(file);
  // Removed before the comparison so that a failing check leaves no file behind.
  platform::RemoveFile(file);
  EXPECT_EQ(std::vector<uint8_t>(saved.Memory(), saved.Memory() + saved.Size()), expected);
  // A writer set up by the caller gets the nodes only: its own encoding, no declaration
  // of the document's choosing.
  platform::MemoryStream stream;
  {
    // The scope ends the writer's life before the stream's contents are examined.
    xml::XMLWriter writer(stream);
    doc.DocumentElement()->SaveToWriter(writer);
    writer.ReleaseDocument();
  }
  std::string text(stream.Memory(), static_cast<size_t>(stream.Size()));
  // Searches for the nodes instead of comparing the whole output, because what precedes them is up
  // to the writer.
  EXPECT_NE(text.find("<r><c>"), std::string::npos);
}

TEST(XMLDocumentSaveTest, IndentTypeIsRestoredWhenTheWriterRaises) {
  XMLDocument doc(u"r");
  // A name can't start with a digit, but AddChild accepts it. The error therefore comes from the
  // strict writer, in the middle of a save.
  doc.DocumentElement()->AddChild(u"1bad");
  doc.WriterSettings().SetStrictXML(true);
  // kFlat differs from both types requested below, so a type left behind by either failed save
  // would be noticed.
  doc.WriterSettings().SetIndentType(XMLIndentType::kFlat);
  EXPECT_THROW(doc.XML(XMLIndentType::kIndent), xml::XmlWriterInvalidString);
  EXPECT_EQ(doc.WriterSettings().IndentType(), XMLIndentType::kFlat);
  std::string out;
  EXPECT_THROW(doc.SaveToXML_UTF8(out, XMLIndentType::kNone), xml::XmlWriterInvalidString);
  EXPECT_EQ(doc.WriterSettings().IndentType(), XMLIndentType::kFlat);
}

TEST(XMLDocumentSaveTest, NodeSavesItsSubtreeOnly) {
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadFromXML_UTF8("<a x=\"&quot;\"><b y=\"1\">t&amp;<c/></b></a>"));
  XMLNode* b = doc.DocumentElement()->FirstChild();
  EXPECT_EQ(b->XML_UTF8(), "<b y=\"1\">t&amp;<c/></b>");
  // An attribute saves with its leading blank, ready to follow a name in a start tag, and its
  // quote is escaped again.
  EXPECT_EQ(doc.DocumentElement()->FirstAttribute()->XML_UTF8(), " x=\"&quot;\"");
}

TEST(XMLDocumentDeepTest, MillionLevelsLoadSaveCloneAndFree) {
  // At this depth, any step that called itself once per level would risk running out of stack.
  // Loading, saving, cloning, normalizing, reading text and freeing must all walk the tree without
  // such recursion.
  constexpr int kDepth = 1000000;
  std::string xml;
  // A level takes 7 bytes, 3 for <d> and 4 for </d>, so 8 per level leaves room and avoids
  // regrowing the string.
  xml.reserve(kDepth * 8 + 16);
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  xml += "x";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  auto doc = std::make_unique<XMLDocument>();
  ASSERT_TRUE(doc->LoadFromXML_UTF8(xml));
  // One million elements plus the single text node.
  EXPECT_EQ(doc->AbsoluteNodeCount(), static_cast<uint64_t>(kDepth) + 1);
  EXPECT_EQ(doc->DocumentElement()->Text(), u"x");
  std::string saved = doc->XML_UTF8();
  EXPECT_EQ(saved, xml);
  XMLNode* copy = doc->DocumentElement()->CloneNode(true);
  doc->DocumentElement()->Normalize();
  EXPECT_EQ(copy->Text(), u"x");
  copy->DeleteSelf();
  // Deleting the copy brings the count back to the original tree, so all nodes of the clone were
  // released.
  EXPECT_EQ(doc->AbsoluteNodeCount(), static_cast<uint64_t>(kDepth) + 1);
  // Frees 999,999 nested elements and the text in one call, leaving just the document element.
  doc->DocumentElement()->FirstChild()->DeleteSelf();
  EXPECT_EQ(doc->AbsoluteNodeCount(), 1u);
  doc->DocumentElement()->LoadFromXML_UTF8(xml);  // replaces the children again
  // The tree was loaded again just above, so destroying the document has to free the full depth as
  // well.
  doc.reset();
}

}  // namespace
}  // namespace tolvane::pdom
