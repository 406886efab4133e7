// The node store and the document object: construction, ids across blocks, reuse of freed
// records, the counts, the declaration properties and the document element.
#include "tokenizer/pdom/xml_document.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "test_util.h"
#include "tokenizer/reader/xml_reader_settings.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

using testing::U8;

// Builds small documents in memory and checks that ids, counts, interned strings and the
// declaration agree while nodes are created, freed, replaced and cleared. Each test makes its own
// document, so nothing passes from one test to the next. Ids follow creation order from 0, the
// document node, so the literal ids depend on the exact calls before them. The count leaves out
// the document node but takes in attributes and nodes that are created and not yet inserted.
// Refused writes of the document element are checked by the exception and by the tree staying as
// it was.
TEST(XMLDocumentTest, NewDocumentHoldsOnlyItsDocumentNode) {
  XMLDocument doc;
  EXPECT_EQ(doc.AbsoluteNodeCount(), 0u);
  EXPECT_EQ(doc.DocumentElement(), nullptr);
  EXPECT_EQ(doc.Node()->NodeType(), XMLNodeType::kDocument);
  EXPECT_EQ(doc.Version(), u"");
  EXPECT_EQ(doc.Encoding(), u"");
  EXPECT_EQ(doc.StandAlone(), u"");
  EXPECT_EQ(doc.CodePage(), 65001);
  EXPECT_EQ(doc.WhiteSpaceHandling(), XMLWhiteSpaceHandling::kPreserveInTextOnly);
  EXPECT_EQ(doc.ParseError(), nullptr);
  // -1 is the id that stands for no string, as IndexOfString returns it for an unknown text, so it
  // has to read as empty.
  EXPECT_EQ(doc.GetString(-1), u"");
  EXPECT_EQ(doc.GetNodeId(doc.Node()), 0u);
}

TEST(XMLDocumentTest, RootNameAndDeclaration) {
  XMLDocument doc(u"root", true);
  XMLNode* declaration = doc.Node()->FirstChild();
  ASSERT_NE(declaration, nullptr);
  EXPECT_EQ(declaration->NodeType(), XMLNodeType::kXMLDeclaration);
  EXPECT_EQ(U8(declaration->NodeName()), "xml");
  const char* expected[][2] = {{"version", "1.0"}, {"encoding", "utf-8"}, {"standalone", "yes"}};
  XMLNode* a = declaration->FirstAttribute();
  for (const auto& pair : expected) {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(U8(a->NodeName()), pair[0]);
    EXPECT_EQ(U8(a->NodeValue()), pair[1]);
    a = a->NextSibling();
  }
  // The chain ends here, so the declaration has exactly the three attributes, in that order.
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(declaration->NextSibling(), doc.DocumentElement());
  EXPECT_EQ(U8(doc.DocumentElement()->NodeName()), "root");
  // The declaration, its three attributes and the root element make five; the document node is
  // left out.
  EXPECT_EQ(doc.AbsoluteNodeCount(), 5u);
  EXPECT_EQ(doc.CodePage(), 65001);
}

TEST(XMLDocumentTest, IdsAcrossBlocks) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");  // id 1
  XMLNode* node = nullptr;
  // Adds 1023 children with ids 2 to 1024. With r the count is 1024, and node ends up as the last
  // child.
  for (int i = 2; i <= 1024; ++i) node = root->AddChild(u"c");
  EXPECT_EQ(doc.GetNodeId(node), 1024u);
  EXPECT_EQ(doc.GetNodeById(1024), node);
  // Sibling links have to hold between consecutive ids around 1024 just as they do elsewhere.
  EXPECT_EQ(doc.GetNodeById(1023)->NextSibling(), node);
  XMLNode* previous = doc.GetNodeById(1023);
  EXPECT_EQ(doc.GetNodeId(previous), 1023u);
  EXPECT_EQ(doc.AbsoluteNodeCount(), 1024u);
  // Using id 1024 makes records up to 2047 readable, so 2048 is the first id past the end and must
  // throw instead of reading outside the blocks.
  EXPECT_THROW(doc.GetNodeById(2048), platform::ListIndexError);
  // A record of the block that was never handed out reads as an empty, unlinked node.
  XMLNode* unused = doc.GetNodeById(2047);
  EXPECT_EQ(unused->NodeNameId(), -1);
  EXPECT_EQ(unused->NodeName(), u"");
  EXPECT_EQ(unused->ParentNode(), nullptr);
  EXPECT_EQ(unused->FirstChild(), nullptr);
  EXPECT_EQ(unused->OwnerDocument(), &doc);
  // A record of another document is in none of these blocks.
  XMLDocument other;
  try {
    // This node has id 0 in its own document, so the lookup must go by where the record lies and
    // not by a number that would also be valid here.
    doc.GetNodeId(other.Node());
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "Node not found.");
  }
}

TEST(XMLDocumentTest, FreedRecordsAreReusedBeforeFreshOnes) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  XMLNode* child = root->AddChild(u"c");
  child->AddAttribute(u"a", u"1");
  child->AddChild(u"g");
  EXPECT_EQ(doc.AbsoluteNodeCount(), 4u);
  // The id is taken before the delete, because child points to a freed record afterwards.
  uint64_t child_id = doc.GetNodeId(child);
  child->DeleteSelf();
  // Deleting c also frees its attribute and g, so the count falls from 4 to 1 and only r is left.
  EXPECT_EQ(doc.AbsoluteNodeCount(), 1u);
  EXPECT_EQ(root->FirstChild(), nullptr);
  // Adds as many nodes as were freed. Whichever of them takes the old record of c, that id must
  // then read as an element again.
  for (int i = 0; i < 3; ++i) root->AddChild(u"n");
  EXPECT_EQ(doc.AbsoluteNodeCount(), 4u);
  // All three came from the free set: no fresh id was handed out.
  EXPECT_EQ(doc.GetNodeById(child_id)->NodeType(), XMLNodeType::kElement);
  XMLNode* fresh = root->AddChild(u"n");
  // Ids 1 to 4 went to r, c, a and g. Had an earlier addition passed over the free set, 5 would
  // already be used up.
  EXPECT_EQ(doc.GetNodeId(fresh), 5u);
}

TEST(XMLDocumentTest, ClearLeavesOneNodeAndIdsRestart) {
  XMLDocument doc(u"root", true);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    // The first round also clears the declaration and root from the constructor; the second starts
    // from a cleared document and so shows that it can be filled again.
    doc.AddChild(u"x")->AddChild(u"y");
    doc.Clear(full);
    EXPECT_EQ(doc.AbsoluteNodeCount(), 0u);
    EXPECT_EQ(doc.Node()->FirstChild(), nullptr);
    EXPECT_EQ(doc.GetNodeId(doc.Node()), 0u);
    // The string table is emptied too, for both values of the flag, so string ids taken before
    // Clear are no longer valid.
    EXPECT_EQ(doc.IndexOfString(u"x"), -1);
  }
}

TEST(XMLDocumentTest, DeclarationPropertiesCreateTheDeclarationWhereItBelongs) {
  XMLDocument empty;
  empty.SetEncoding(u"windows-1250");
  ASSERT_NE(empty.Node()->FirstChild(), nullptr);
  EXPECT_EQ(empty.Node()->FirstChild()->NodeType(), XMLNodeType::kXMLDeclaration);
  // The code page is derived from the encoding name just written.
  EXPECT_EQ(empty.CodePage(), 1250);

  XMLDocument doc(u"root");
  doc.SetVersion(u"1.0");
  XMLNode* first = doc.Node()->FirstChild();
  EXPECT_EQ(first->NodeType(), XMLNodeType::kXMLDeclaration);
  // The declaration goes in front of the root that was already there, not at the end of the list.
  EXPECT_EQ(first->NextSibling(), doc.DocumentElement());
  doc.SetStandAlone(u"no");
  doc.SetVersion(u"1.1");  // an existing attribute takes the new value
  // The value is put together from the attributes in list order: version keeps its first place
  // when rewritten, and standalone follows it.
  EXPECT_EQ(U8(first->NodeValue()), "version=\"1.1\" standalone=\"no\"");
  EXPECT_EQ(doc.Version(), u"1.1");

  doc.SetCodePage(1361);  // no name in the encoding table
  EXPECT_EQ(doc.Encoding(), u"");
  // With no encoding left, the code page falls back to the value a new document reports.
  EXPECT_EQ(doc.CodePage(), 65001);
  doc.SetCodePage(1200);
  EXPECT_EQ(doc.CodePage(), 1200);
}

TEST(XMLDocumentTest, FactoryMakesDetachedNodes) {
  XMLDocument doc;
  struct Case {
    const char* desc;
    XMLNode* node;
    XMLNodeType type;
    const char* name;
    const char* value;
  } cases[] = {
      {"element", doc.CreateElement(u"e"), XMLNodeType::kElement, "e", ""},
      {"attribute", doc.CreateAttribute(u"a", u"v"), XMLNodeType::kAttribute, "a", "v"},
      {"text", doc.CreateTextNode(u"t"), XMLNodeType::kText, "", "t"},
      {"cdata", doc.CreateCDATASection(u"c"), XMLNodeType::kCData, "", "c"},
      {"comment", doc.CreateComment(u"m"), XMLNodeType::kComment, "", "m"},
      {"doctype", doc.CreateDocType(u"r []"), XMLNodeType::kDocType, "", "r []"},
      {"pi", doc.CreateProcessingInstruction(u"p", u"c"), XMLNodeType::kProcessingInstruction, "p",
       "c"},
      {"entity", doc.CreateEntityReference(u"amp"), XMLNodeType::kEntityReference, "amp", "&"},
      {"element ns", doc.CreateElementNS(u"urn:x", u"x:e"), XMLNodeType::kElement, "x:e", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(c.node->NodeType(), c.type);
    EXPECT_EQ(U8(c.node->NodeName()), c.name);
    EXPECT_EQ(U8(c.node->NodeValue()), c.value);
    EXPECT_EQ(c.node->ParentNode(), nullptr);
  }
  // The tenth created node, after the nine in the table. The element with a namespace counts once,
  // as no xmlns attribute exists for it yet.
  EXPECT_EQ(U8(doc.CreateXMLDeclaration()->NodeName()), "xml");
  // Created nodes count before they are inserted.
  EXPECT_EQ(doc.AbsoluteNodeCount(), 10u);
  try {
    // Unlike amp in the table, nbsp is not known until it is added to the reader settings' entity
    // list below.
    doc.CreateEntityReference(u"nbsp");
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "The entity name \"nbsp\" was not found.");
  }
  // A long or control-laden name is quoted shortened and escaped.
  struct {
    const char* desc;
    std::u16string name;
    std::string message;
  } quoted[] = {
      {"long", std::u16string(300, u'n'),
       "The entity name \"" + std::string(200, 'n') + "...\" was not found."},
      {"control", u"a\x1b[2Jb", "The entity name \"a\\x1B[2Jb\" was not found."},
  };
  for (const auto& c : quoted) {
    SCOPED_TRACE(c.desc);
    try {
      doc.CreateEntityReference(c.name);
      ADD_FAILURE() << "no exception";
    } catch (const XMLDOMException& e) {
      // The expected message is a std::string, so this compares text and not pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
  doc.ReaderSettings().EntityList().AddOrReplace(u"nbsp", u"\u00a0");
  EXPECT_EQ(doc.CreateEntityReference(u"nbsp")->NodeValue(), u"\u00a0");
}

TEST(XMLDocumentTest, CreatedValueIsInternedBeforeName) {
  XMLDocument doc;
  XMLNode* attr = doc.CreateAttribute(u"name", u"value");
  // String ids grow in the order of interning, so the smaller id shows that the value went in
  // first.
  EXPECT_LT(attr->NodeValueId(), attr->NodeNameId());
  EXPECT_EQ(doc.IndexOfString(u"value"), attr->NodeValueId());
  EXPECT_EQ(doc.CreateAttribute(u"other", u"value")->NodeValueId(), attr->NodeValueId());
}

TEST(XMLDocumentTest, DocumentElementWrite) {
  XMLDocument doc(u"old");
  XMLNode* old_root = doc.DocumentElement();
  XMLNode* inner = old_root->AddChild(u"inner");
  doc.Node()->AddComment(u"c");

  // The element that already is the document element: nothing changes.
  doc.SetDocumentElement(old_root);
  EXPECT_EQ(doc.DocumentElement(), old_root);
  EXPECT_EQ(old_root->FirstChild(), inner);

  // A node inside it cannot become the document element.
  uint64_t count = doc.AbsoluteNodeCount();
  try {
    // Replacing deletes the old element with everything below it, which would free the very node
    // being put in.
    doc.SetDocumentElement(inner);
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(),
                 "The document element can't be replaced by a node inside the document element.");
  }
  EXPECT_EQ(doc.AbsoluteNodeCount(), count);
  EXPECT_EQ(inner->ParentNode(), old_root);

  // A node of another document is refused before anything is deleted.
  XMLDocument other;
  EXPECT_THROW(doc.SetDocumentElement(other.CreateElement(u"x")), XMLDOMException);
  EXPECT_EQ(doc.DocumentElement(), old_root);
  // So is a null node, which the append would refuse after the old element had gone.
  try {
    doc.SetDocumentElement(nullptr);
    FAIL();
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), "You can't insert a node from a different XML document.");
  }
  EXPECT_EQ(doc.DocumentElement(), old_root);
  EXPECT_EQ(doc.AbsoluteNodeCount(), count);
  // And the document node itself, which cannot hang below itself.
  EXPECT_THROW(doc.SetDocumentElement(doc.Node()), XMLDOMException);
  EXPECT_EQ(doc.DocumentElement(), old_root);
  EXPECT_EQ(doc.AbsoluteNodeCount(), count);

  XMLNode* replacement = doc.CreateElement(u"new");
  doc.SetDocumentElement(replacement);
  EXPECT_EQ(doc.DocumentElement(), replacement);
  // The new element is appended and does not take the old one's place, so the comment that
  // followed the old root now comes first.
  EXPECT_EQ(doc.Node()->FirstChild()->NodeType(), XMLNodeType::kComment);
  // Three nodes plus the created one make four; deleting old and inner leaves two.
  EXPECT_EQ(doc.AbsoluteNodeCount(), 2u);  // the comment and the new element
}

// Code that knows only the interfaces builds, loads and saves a document like the class.
TEST(XMLDocumentTest, UsableThroughItsInterfaces) {
  auto doc = std::make_unique<XMLDocument>();
  XMLDocumentInterface& pooled = *doc;
  XMLNode* root = pooled.CreateElement(u"r");
  pooled.SetDocumentElement(root);
  root->AppendChild(pooled.CreateTextNode(u"t"));
  EXPECT_EQ(pooled.GetNodeById(pooled.GetNodeId(root)), root);
  CustomXMLDocument& any = pooled;
  any.SetEncoding(u"utf-16");
  EXPECT_EQ(any.CodePage(), 1200);
  // The declaration is written as stored, so it names utf-16 although this call returns UTF-8
  // text.
  EXPECT_EQ(any.XML_UTF8(), "<?xml encoding=\"utf-16\"?><r>t</r>");
  // The declaration, its encoding attribute, r and the text node.
  EXPECT_EQ(any.AbsoluteNodeCount(), 4u);
  EXPECT_FALSE(any.LoadFromXML_UTF8("<broken"));
  EXPECT_NE(any.ParseError(), nullptr);
  // A failed load reports through its result and ParseError, and the same document can load again
  // afterwards.
  ASSERT_TRUE(any.LoadFromXML(u"<x a='1'/>"));
  EXPECT_EQ(pooled.DocumentElement()->GetAttribute(u"a"), u"1");
  EXPECT_EQ(any.IndexOfString(u"a"), doc->DocumentElement()->FirstAttribute()->NodeNameId());
  std::unique_ptr<CustomXMLDocument> owner = std::move(doc);
  // Deleting through the base pointer relies on a virtual destructor. The references pooled and
  // any dangle from here on.
  owner.reset();  // freed through the interface
}

}  // namespace
}  // namespace tolvane::pdom
