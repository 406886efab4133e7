// Node navigation and editing: moving and inserting with their refusals, attributes and
// the attribute index, namespaces, text, cloning, normalising and direct selection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "tokenizer/pdom/xml_document.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

using testing::U8;

// Names of the children (or attributes) in list order, walked both ways, so that a broken
// back link shows too.
std::string Names(const XMLNode* parent, XMLChildType type = XMLChildType::kChild) {
  std::vector<std::string> forward, backward;
  for (XMLNode* n = parent->FirstCustomChild(type); n; n = n->NextSibling()) {
    // Checks the parent link of attributes too, since they name their element as parent.
    EXPECT_EQ(n->ParentNode(), parent);
    forward.push_back(U8(n->NodeName()));
  }
  for (XMLNode* n = parent->LastCustomChild(type); n; n = n->PreviousSibling()) {
    // Inserting at the front turns the backward walk round, so both vectors must be equal when the
    // links agree.
    backward.insert(backward.begin(), U8(n->NodeName()));
  }
  EXPECT_EQ(forward, backward);
  std::string joined;
  // Nodes without a name still leave their comma: a text, the element stop and another text give
  // ",stop,". A single text node gives an empty string, just as an empty list does.
  for (size_t i = 0; i < forward.size(); ++i) joined += (i ? "," : "") + forward[i];
  return joined;
}

// Runs the action and requires an XMLDOMException with exactly this message. ADD_FAILURE only
// records the failure and does not throw, so the catch sees nothing but what the action threw; an
// exception of another type passes through to the test framework.
void ExpectDOMError(const char* message, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const XMLDOMException& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// r with the children a (holding a1), b and c.
struct Tree {
  Tree() {
    // The document member is constructed before this body runs, and it owns the nodes. The
    // pointers stay valid only while doc lives and the node has not been deleted.
    root = doc.AddChild(u"r");
    a = root->AddChild(u"a");
    b = root->AddChild(u"b");
    c = root->AddChild(u"c");
    a->AddChild(u"a1");
  }
  XMLDocument doc;
  XMLNode* root;
  XMLNode* a;
  XMLNode* b;
  XMLNode* c;
};

// Inheriting from Tree gives each test a fresh tree and lets it use root, a, b and c directly.
class XMLNodeTest : public ::testing::Test, public Tree {};

TEST_F(XMLNodeTest, MovingNodes) {
  struct Case {
    const char* desc;
    // The action takes the tree as a parameter because each case runs on one of its own, not on
    // the fixture's.
    std::function<XMLNode*(Tree&)> action;
    const char* expected_children;
    const char* returned;
  } cases[] = {
      {"append moves to the end", [](Tree& t) { return t.root->AppendChild(t.a); }, "b,c,a", "a"},
      {"insert before", [](Tree& t) { return t.root->InsertBefore(t.c, t.a); }, "c,a,b", "c"},
      {"insert before null appends", [](Tree& t) { return t.root->InsertBefore(t.a, nullptr); },
       "b,c,a", "a"},
      {"replace returns the old child", [](Tree& t) { return t.root->ReplaceChild(t.c, t.a); },
       "c,b", "a"},
      {"replace with a new node",
       [](Tree& t) { return t.root->ReplaceChild(t.doc.CreateElement(u"n"), t.b); }, "a,n,c", "b"},
      {"remove detaches", [](Tree& t) { return t.root->RemoveChild(t.b); }, "a,c", "b"},
      {"insert a new child", [](Tree& t) { return t.root->InsertChild(u"n", t.a); }, "n,a,b,c",
       "n"},
      {"move a grandchild up", [](Tree& t) { return t.root->AppendChild(t.a->FirstChild()); },
       "a,b,c,a1", "a1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // A new tree for each case keeps one move from changing the starting order "a,b,c" of the
    // next.
    Tree t;
    XMLNode* result = c.action(t);
    EXPECT_EQ(Names(t.root), c.expected_children);
    // Stops before the dereference below if an operation returned no node.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(U8(result->NodeName()), c.returned);
  }
}

// Runs the refused operations one after another on the fixture's single tree. Each case compares
// the child lists before and after, so a check that came only after a node had been unlinked would
// show as a difference.
TEST_F(XMLNodeTest, RefusedMovesLeaveTheTreeUnchanged) {
  XMLDocument other;
  XMLNode* foreign = other.AddChild(u"f");
  // Belongs to doc but has no parent, so it passes the check for the same document and reaches the
  // later ones.
  XMLNode* detached = doc.CreateElement(u"d");
  struct Case {
    const char* desc;
    // The order of the cases matters. Building the arguments can change the tree even though the
    // call is refused: "remove an attribute as child" leaves attribute k on a, and "attached
    // attribute node" later needs it there.
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"foreign append", [&] { root->AppendChild(foreign); },
       "You can't insert a node from a different XML document."},
      {"foreign insert", [&] { root->InsertBefore(foreign, a); },
       "You can't insert a node from a different XML document."},
      {"foreign replace", [&] { root->ReplaceChild(foreign, a); },
       "You can't insert a node from a different XML document."},
      {"null append", [&] { root->AppendChild(nullptr); },
       "You can't insert a node from a different XML document."},
      {"same node", [&] { root->InsertBefore(a, a); },
       "Node to insert and reference node can't be equal."},
      {"reference elsewhere", [&] { root->InsertBefore(b, a->FirstChild()); },
       "You can't insert node before a node that is not a child of current node."},
      {"insert before null", [&] { root->InsertChild(u"x", nullptr); },
       "You can't insert node before a node that is not a child of current node."},
      {"text before foreign", [&] { root->InsertText(u"x", foreign); },
       "You can't insert node before a node that is not a child of current node."},
      {"append to itself", [&] { a->AppendChild(a); },
       "You can't insert a node into itself or into one of its descendants."},
      {"append an ancestor", [&] { a->FirstChild()->AppendChild(root); },
       "You can't insert a node into itself or into one of its descendants."},
      {"insert an ancestor", [&] { a->InsertBefore(root, a->FirstChild()); },
       "You can't insert a node into itself or into one of its descendants."},
      {"replace by an ancestor", [&] { a->ReplaceChild(root, a->FirstChild()); },
       "You can't insert a node into itself or into one of its descendants."},
      {"replace a detached node", [&] { root->ReplaceChild(b, detached); },
       "You can't replace a node that is not in a list of a parent node."},
      {"remove a grandchild", [&] { root->RemoveChild(a->FirstChild()); },
       "You can't delete a node that is not a child of current node."},
      {"remove an attribute as child", [&] { a->RemoveChild(a->AddAttribute(u"k", u"v")); },
       "You can't delete a node that is not a child of current node."},
      {"foreign attribute node", [&] { a->SetAttributeNode(other.CreateAttribute(u"k", u"v")); },
       "You can't append a node from a different XML document."},
      {"attached attribute node", [&] { b->SetAttributeNode(a->GetAttributeNode(u"k")); },
       "Parent node must be nil."},
      {"attribute node is the element", [&] { detached->SetAttributeNode(detached); },
       "You can't insert a node into itself or into one of its descendants."},
      {"attribute node holds the element",
       [&] { detached->AddChild(u"in")->SetAttributeNode(detached); },
       "You can't insert a node into itself or into one of its descendants."},
      {"document node as attribute", [&] { a->SetAttributeNode(doc.Node()); },
       "The document node can't be inserted into another node."},
      {"element as attribute", [&] { a->SetAttributeNode(doc.CreateElement(u"k")); },
       "Only an attribute node can be set as an attribute."},
      {"entity not declared", [&] { a->AddEntityReference(u"nbsp"); },
       "The entity name \"nbsp\" was not found."},
      {"text of a comment", [&] { root->AddComment(u"x")->SetText(u"y"); },
       "You can't set the text property of this node. Use NodeValue instead."},
      {"empty path", [&] { root->SelectNode(u""); }, "XPath cannot be empty."},
      {"delete the document node", [&] { doc.Node()->DeleteSelf(); },
       "The document node can't be deleted; clear the document instead."},
      {"move the document node", [&] { detached->AppendChild(doc.Node()); },
       "The document node can't be inserted into another node."},
      {"append a copy of the document node",
       [&] { a->AppendChild(doc.Node()->CloneNode(false)); },
       "The document node can't be inserted into another node."},
      {"replace by a copy of the document node",
       [&] { a->ReplaceChild(doc.Node()->CloneNode(false), a->FirstChild()); },
       "The document node can't be inserted into another node."},
      {"empty name", [&] { root->SelectNodeCreate(u""); }, "Node name cannot be empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // Gives "a,b,c|a1" at first. It is taken anew for each case, so what an earlier case added
    // does not count against a later one. Only children are listed, so the attribute k on a does
    // not show.
    std::string before = Names(root) + "|" + Names(a);
    ExpectDOMError(c.message, c.action);
    std::string after = Names(root) + "|" + Names(a);
    // That case adds the comment itself before SetText refuses, so root has one more child
    // afterwards.
    if (std::string(c.desc) != "text of a comment") {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(U8(a->FirstChild()->NodeName()), "a1");
    // The ancestor cases try to hang root below its own descendants; it must still be under the
    // document node.
    EXPECT_EQ(root->ParentNode(), doc.Node());
  }
}

TEST_F(XMLNodeTest, AttributesAndTheirRule) {
  // SetAttribute returns the element, not the attribute, which is what allows the chained calls.
  EXPECT_EQ(a->SetAttribute(u"x", u"1")->SetAttribute(u"y", u"2"), a);
  a->SetAttribute(u"x", u"3");  // keeps its place
  EXPECT_EQ(Names(a, XMLChildType::kAttribute), "x,y");
  EXPECT_EQ(a->GetAttribute(u"x"), u"3");
  EXPECT_EQ(a->GetAttributeDef(u"z", u"dflt"), u"dflt");
  // The document holds no string with this name, so there is no id to compare; the answer must
  // still be a plain false.
  EXPECT_FALSE(a->HasAttribute(u"never-interned"));
  EXPECT_EQ(a->AttributeCount(), 2);

  XMLNode* replacement = doc.CreateAttribute(u"x", u"new");
  XMLNode* old = a->SetAttributeNode(replacement);
  ASSERT_NE(old, nullptr);
  // The displaced attribute comes back detached and keeps its value 3, so the caller can still use
  // it.
  EXPECT_EQ(old->ParentNode(), nullptr);
  EXPECT_EQ(old->NodeValue(), u"3");
  // Setting a node appends it and does not reuse the old place, unlike SetAttribute by name: "x,y"
  // becomes "y,x".
  EXPECT_EQ(Names(a, XMLChildType::kAttribute), "y,x");

  a->InsertAttribute(u"w", u"0", u"y");
  // A reference name that no attribute has is no error; the new attribute goes to the end.
  a->InsertAttribute(u"v", u"0", u"missing");
  EXPECT_EQ(Names(a, XMLChildType::kAttribute), "w,y,x,v");
  // The reference is the very attribute being displaced, so its position must not be lost when the
  // old node goes.
  a->InsertAttribute(u"y", u"9", a->GetAttributeNode(u"y"));  // takes the old one's place
  EXPECT_EQ(Names(a, XMLChildType::kAttribute), "w,y,x,v");
  EXPECT_EQ(a->GetAttribute(u"y"), u"9");
  a->DeleteAttribute(u"w");
  a->RemoveAttribute(a->GetAttributeNode(u"v"));
  EXPECT_EQ(Names(a, XMLChildType::kAttribute), "y,x");
  a->DeleteAttributes(false);
  EXPECT_FALSE(a->HasAttributes());
}

TEST_F(XMLNodeTest, AttributeIndexPastItsThreshold) {
  // Adds n0 to n299, enough to pass the size at which lookups by name begin to use the index.
  for (int i = 0; i < 300; ++i) b->AddAttribute(u"n" + testing::U16(std::to_string(i)), u"v");
  XMLNode* found;
  // FindAttribute fills found only as its result, so the assertion has to come before the pointer
  // is used.
  ASSERT_TRUE(b->FindAttribute(u"n299", found));
  EXPECT_EQ(U8(found->NodeName()), "n299");
  // Passing 299 attributes bound the index to the element.
  XMLNode* direct;
  ASSERT_TRUE(b->FindAttribute(u"n5", direct));
  EXPECT_EQ(U8(direct->NodeName()), "n5");
  // Appending keeps the index and enters the new attribute.
  XMLNode* added = b->AddAttribute(u"late", u"1");
  EXPECT_TRUE(b->FindAttribute(u"late", found));
  EXPECT_EQ(found, added);
  // Removing one clears it; lookups still answer from the list.
  b->DeleteAttribute(u"n0");
  // n0 was the first attribute and n299 is the last, so the two checks cover a removed entry and
  // one at the far end of the list.
  EXPECT_FALSE(b->HasAttribute(u"n0"));
  EXPECT_TRUE(b->HasAttribute(u"n299"));
  // A lookup on another element rebinds the index; the first element stays correct.
  for (int i = 0; i < 300; ++i) c->AddAttribute(u"m" + testing::U16(std::to_string(i)), u"v");
  EXPECT_TRUE(c->HasAttribute(u"m299"));
  // The element the index left behind adds to its own list only, not to the index of c.
  b->AddAttribute(u"only-b", u"1");
  // If the addition had gone into the index now bound to c, this lookup would return an attribute
  // of b.
  EXPECT_FALSE(c->HasAttribute(u"only-b"));
  EXPECT_TRUE(b->HasAttribute(u"only-b"));
  EXPECT_TRUE(b->HasAttribute(u"n150"));
  b->DeleteSelf();  // frees the element the index may be bound to
  // Lookups on c must not depend on anything that belonged to b, whose attributes have just been
  // freed.
  EXPECT_TRUE(c->HasAttribute(u"m1"));
}

TEST_F(XMLNodeTest, NameSpaces) {
  root->SetAttribute(u"xmlns", u"urn:default");
  root->SetAttribute(u"xmlns:p", u"urn:p");
  // Binds a second prefix to the URI that p already has on the root, so the lookups by URI below
  // have two prefixes to deal with.
  a->SetAttribute(u"xmlns:q", u"urn:p");
  a->SetAttribute(u"q:id", u"7");
  XMLNode* child = a->AddChild(u"p:e");
  // The prefix p is declared neither on the child nor on a, so the search has to climb to the
  // root.
  EXPECT_EQ(child->NameSpaceURI(), u"urn:p");
  EXPECT_EQ(child->LocalName(), u"e");
  EXPECT_EQ(child->NameSpacePrefix(), u"p");
  // An element without a prefix takes the default namespace, here inherited from the root.
  EXPECT_EQ(a->NameSpaceURI(), u"urn:default");
  EXPECT_TRUE(child->NameSpaceExists(u"urn:p", u"q"));
  EXPECT_FALSE(child->NameSpaceExists(u"urn:nowhere", u"q"));
  std::vector<std::u16string> prefixes;
  EXPECT_TRUE(child->FindNameSpacePrefixesByURI(u"urn:p", prefixes));
  ASSERT_EQ(prefixes.size(), 2u);
  // The order is part of the result: p from the root comes before q, although q is declared on the
  // nearer element a.
  EXPECT_EQ(prefixes[0], u"p");
  EXPECT_EQ(prefixes[1], u"q");
  // The attribute is stored as q:id. It is found because q stands for the URI asked for, whatever
  // prefix the caller has in mind.
  EXPECT_EQ(a->GetAttributeNS(u"urn:p", u"id"), u"7");
  std::shared_ptr<XMLNodeList> list;
  EXPECT_TRUE(a->GetElementsByTagNameNS(u"urn:p", u"e", list));
  EXPECT_EQ(list->Count(), 1);

  // A node made with a namespace declares it on its first append when nothing does.
  XMLNode* ns_element = doc.CreateElementNS(u"urn:new", u"n:x");
  b->AppendChild(ns_element);
  EXPECT_EQ(ns_element->GetAttribute(u"xmlns:n"), u"urn:new");
  XMLNode* ns_attr = doc.CreateAttributeNS(u"urn:p", u"p:k", u"v");
  b->SetAttributeNode(ns_attr);
  EXPECT_FALSE(b->HasAttribute(u"xmlns:p"));  // declared on the root already
  b->SetAttributeNS(u"urn:s", u"s:z", u"1");
  EXPECT_EQ(b->GetAttribute(u"xmlns:s"), u"urn:s");
}

TEST_F(XMLNodeTest, TextCloneAndNormalize) {
  XMLNode* e = root->AddChild(u"e");
  e->AddText(u"a");
  e->AddComment(u"ignored");
  e->AddCDATASection(u"b");
  e->AddChild(u"in")->AddText(u"c");
  // Text goes down into child elements and takes text and CDATA alike but leaves comments out:
  // "a", "b" and the nested "c".
  EXPECT_EQ(e->Text(), u"abc");
  e->SetAttribute(u"k", u"v");

  XMLNode* shallow = e->CloneNode(false);
  EXPECT_EQ(shallow->ParentNode(), nullptr);
  EXPECT_EQ(shallow->FirstChild(), nullptr);
  // Even a shallow clone copies the attributes; only the children are left behind.
  EXPECT_EQ(shallow->GetAttribute(u"k"), u"v");
  XMLNode* deep = e->CloneNode(true);
  EXPECT_EQ(deep->XML_UTF8(), e->XML_UTF8());
  EXPECT_EQ(deep->NodeNameId(), e->NodeNameId());  // strings are shared

  XMLNode* n = root->AddChild(u"n");
  // Makes three adjacent text nodes, the middle one blank.
  for (const char16_t* t : {u" a ", u"  ", u"b "}) n->AppendChild(doc.CreateTextNode(t));
  n->AddChild(u"stop");
  n->AppendChild(doc.CreateTextNode(u" c"));
  n->AppendChild(doc.CreateTextNode(u"d"));
  // Each run of adjacent text becomes one node with the surrounding blanks removed: " a ", "  "
  // and "b " give "ab", and " c" and "d" give "cd". The element stop separates the runs, so they
  // are not joined across it.
  n->Normalize();
  ASSERT_NE(n->FirstChild(), nullptr);
  EXPECT_EQ(n->FirstChild()->NodeValue(), u"ab");
  EXPECT_EQ(n->LastChild()->NodeValue(), u"cd");
  EXPECT_EQ(Names(n), ",stop,");

  e->SetText(u"replaced");
  // The old children, elements and comment included, are gone. The one text node left has no name,
  // which is why the list reads as empty.
  EXPECT_EQ(Names(e), "");
  EXPECT_EQ(e->Text(), u"replaced");
}

TEST_F(XMLNodeTest, DirectSelection) {
  a->SetAttribute(u"id", u"1");
  EXPECT_EQ(root->SelectNode(u"b"), b);
  EXPECT_EQ(a->SelectNode(u"@id"), a->GetAttributeNode(u"id"));
  // The star is no wildcard for SelectNode: root has three children and still nothing is returned.
  EXPECT_EQ(root->SelectNode(u"*"), nullptr);
  EXPECT_EQ(root->SelectNode(u"missing"), nullptr);
  EXPECT_EQ(root->SelectNodeDummy(u"missing"), doc.DummyNode());
  // The dummy has a parent link to the document node, but that node's child list does not hold it,
  // so its parent alone does not prove that it is in the tree.
  EXPECT_EQ(doc.DummyNode()->ParentNode(), doc.Node());
  EXPECT_EQ(Names(doc.Node()), "r");  // the dummy is in no list

  XMLNode* made = c->SelectNodeCreate(u"@fresh");
  EXPECT_EQ(made, c->GetAttributeNode(u"fresh"));
  // Creates only when nothing is found, so a second call returns the same node.
  EXPECT_EQ(c->SelectNodeCreate(u"@fresh"), made);
  XMLNode* slashed = c->SelectNodeCreate(u"x/y");
  // The slash is not taken as a path here: one child with the whole text as its name is made, not
  // y inside x.
  EXPECT_EQ(U8(slashed->NodeName()), "x/y");
  EXPECT_EQ(slashed->ParentNode(), c);

  std::shared_ptr<XMLNodeList> none1, none2;
  EXPECT_FALSE(root->GetElementsByTagName(u"a1", none1));  // grandchildren are not searched
  EXPECT_FALSE(root->GetElementsByTagName(u"zzz", none2));
  // Searches without a result share one empty list, so the pointers are equal and the list can be
  // used even after false.
  EXPECT_EQ(none1, none2);
  EXPECT_EQ(none1->Count(), 0);
}

TEST(XMLNodeDeclarationTest, NodeValueReadsAndWritesTheAttributes) {
  XMLDocument doc;
  XMLNode* declaration = doc.Node()->AddXMLDeclaration();
  declaration->SetAttribute(u"version", u"1.0")->SetAttribute(u"encoding", u"utf-8");
  EXPECT_EQ(U8(declaration->NodeValue()), "version=\"1.0\" encoding=\"utf-8\"");
  declaration->SetNodeValue(u"version='1.1' standalone=\"yes\"");
  // Writing the value replaces the whole set: encoding, missing from the new text, is gone, and
  // the single quotes come back as double ones.
  EXPECT_EQ(U8(declaration->NodeValue()), "version=\"1.1\" standalone=\"yes\"");
  declaration->SetNodeValue(u"not attributes at all <");
  // Text that cannot be read as attributes raises no exception here; the earlier attributes are
  // dropped and none take their place.
  EXPECT_FALSE(declaration->HasAttributes());
  EXPECT_EQ(U8(doc.Node()->InsertXMLDeclaration(declaration)->NodeName()), "");
}

}  // namespace
}  // namespace tolvane::pdom
