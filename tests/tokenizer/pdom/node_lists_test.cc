// The cached child and attribute lists with their position cache, and the result lists.
#include "tokenizer/pdom/node_lists.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "test_util.h"
#include "tokenizer/pdom/xml_document.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

using testing::U8;

// The tests keep hold of a list while the tree is edited through the list and through its nodes,
// and check that both views agree. Child and attribute lists come from their node as plain
// pointers and must follow later edits; result lists are shared objects that the test creates and
// fills itself. ExpectListError runs an action that must throw ListIndexError with this exact
// text: returning normally is a failure, and an exception of another type leaves the helper.
void ExpectListError(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no exception";
  } catch (const platform::ListIndexError& e) {
    EXPECT_STREQ(e.what(), "List index out of range.");
  }
}

TEST(XMLChildNodeListTest, IndexLoopsStayLinear) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  for (int i = 0; i < 10000; ++i) root->AddChild(testing::U16(std::to_string(i)));
  XMLChildNodeList* list = root->ChildNodes();
  EXPECT_EQ(list, root->ChildNodes());  // one cached object per node and list
  ASSERT_EQ(list->Count(), 10000);
  // Quadratic walking would take seconds under the sanitizers; this takes milliseconds.
  for (int pass = 0; pass < 20; ++pass) {
    // This makes 200,000 calls of Get. Walking from the first child each time would average 5,000
    // steps, about a billion in all, so Get has to continue from a remembered position.
    for (int i = 0; i < list->Count(); ++i) {
      ASSERT_EQ(list->Get(i)->NodeNameId(), doc.IndexOfString(testing::U16(std::to_string(i))));
    }
  }
  EXPECT_EQ(U8(list->Get(5)->NodeName()), "5");
  // Stepping back from 5 to 3 covers a move against the direction of the loops.
  EXPECT_EQ(U8(list->Get(3)->NodeName()), "3");
  // The preceding Get(3) left a position behind that this insertion makes stale. The node named 2
  // moves from index 2 to 3, so a list that kept the old position would answer 3 below.
  list->Insert(2, doc.CreateElement(u"ins"));
  EXPECT_EQ(U8(list->Get(3)->NodeName()), "2");
  EXPECT_EQ(list->Count(), 10001);
  ExpectListError([&] { list->Get(-1); });
  ExpectListError([&] { list->Get(10001); });
  // This list refuses an index equal to its count, while the result list below takes it as an
  // append.
  ExpectListError([&] { list->Insert(list->Count(), doc.CreateElement(u"x")); });
}

TEST(XMLChildNodeListTest, CountFollowsEveryChange) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  // Both lists are fetched while the element is empty, so the counts below can be right only if
  // they follow edits made through the node.
  XMLChildNodeList* children = root->ChildNodes();
  XMLChildNodeList* attributes = root->AttributeNodes();
  EXPECT_EQ(children->Count(), 0);
  for (int i = 0; i < 3; ++i) root->AddChild(u"c");
  EXPECT_EQ(children->Count(), 3);
  root->InsertChild(u"first", root->FirstChild());
  root->RemoveChild(root->LastChild());
  // One child was added at the front and one removed at the end: 3 + 1 - 1 = 3.
  EXPECT_EQ(children->Count(), 3);
  EXPECT_EQ(children->IndexOf(root->FirstChild()), 0);
  root->SetAttribute(u"x", u"1")->SetAttribute(u"y", u"2");
  EXPECT_EQ(attributes->Count(), 2);
  EXPECT_EQ(root->AttributeCount(), 2);
  EXPECT_EQ(attributes->FindNode(u"y"), root->GetAttributeNode(u"y"));
  attributes->Clear();
  EXPECT_EQ(attributes->Count(), 0);
  EXPECT_EQ(attributes->Add(doc.CreateAttribute(u"z", u"3")), 0);  // still usable
  EXPECT_EQ(root->GetAttribute(u"z"), u"3");
  // A text node has no attribute list, so callers must be ready for null.
  EXPECT_EQ(doc.CreateTextNode(u"t")->AttributeNodes(), nullptr);
}

TEST(XMLChildNodeListTest, RemoveFreesOrDetaches) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  XMLNode* a = root->AddChild(u"a");
  XMLNode* b = root->AddChild(u"b");
  XMLChildNodeList* list = root->ChildNodes();
  uint64_t count = doc.AbsoluteNodeCount();
  // Removing by pointer returns the old index and frees the node, so a must not be used after this
  // line.
  EXPECT_EQ(list->Remove(a), 0);
  EXPECT_EQ(doc.AbsoluteNodeCount(), count - 1);  // back in the free set
  XMLNode* removed;
  // Removing by name detaches the node and hands it out instead. It still belongs to the document,
  // which is why the count below stays at count - 1.
  EXPECT_TRUE(list->Remove(u"b", removed));
  EXPECT_EQ(removed, b);
  EXPECT_EQ(b->ParentNode(), nullptr);
  EXPECT_EQ(doc.AbsoluteNodeCount(), count - 1);
  root->AppendChild(b);  // detached nodes can go back
  EXPECT_EQ(list->Count(), 1);
  // Adding a node that hangs elsewhere takes it from there first.
  XMLNode* other = doc.AddChild(u"other");
  XMLNode* moved = other->AddChild(u"m");
  list->Add(moved);
  EXPECT_EQ(other->FirstChild(), nullptr);
  EXPECT_EQ(list->Count(), 2);
  XMLDocument foreign;
  // A node created by another document is refused, and the list keeps its two entries, as the
  // enumeration below confirms.
  EXPECT_THROW(list->Add(foreign.CreateElement(u"f")), XMLDOMException);
  auto it = list->GetEnumerator();
  int seen = 0;
  while (it->MoveNext()) ++seen;
  EXPECT_EQ(seen, 2);
}

TEST(XMLChildNodeListTest, AddBypassesTheAttributeRuleAndTheFirstNameWins) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  XMLChildNodeList* attributes = root->AttributeNodes();
  XMLNode* first = attributes->AddNode(doc.CreateAttribute(u"x", u"1"));
  // The list adds a second x without replacing the first, and a lookup by name then returns the
  // earlier one.
  attributes->AddNode(doc.CreateAttribute(u"x", u"2"));
  EXPECT_EQ(attributes->Count(), 2);
  EXPECT_EQ(root->GetAttributeNode(u"x"), first);
  // The same with the attribute index bound to the element.
  for (int i = 0; i < 300; ++i) root->AddAttribute(u"n" + testing::U16(std::to_string(i)), u"v");
  // The lookup comes before the duplicate n0 is added, so the addition meets an element that has
  // already been searched with this many attributes.
  EXPECT_TRUE(root->HasAttribute(u"n299"));
  attributes->AddNode(doc.CreateAttribute(u"n0", u"again"));
  EXPECT_EQ(root->GetAttribute(u"n0"), u"v");
  EXPECT_EQ(root->GetAttribute(u"x"), u"1");
}

TEST(XMLResNodeListTest, IterationAndLookup) {
  XMLDocument doc;
  XMLNode* root = doc.AddChild(u"r");
  XMLNode* a = root->AddChild(u"a");
  XMLNode* b = root->AddChild(u"b");
  auto list = std::make_shared<XMLResNodeList>();
  XMLNode* v = nullptr;
  EXPECT_FALSE(list->GetNext(v));
  EXPECT_EQ(list->IndexOf(u"a"), -1);  // without consulting any document
  list->Add(a);
  list->Add(b);
  v = nullptr;
  // Null means start from the end: GetPrevious gives the last entry, as GetNext gives the first.
  EXPECT_TRUE(list->GetPrevious(v));
  EXPECT_EQ(v, b);
  v = nullptr;
  ASSERT_TRUE(list->GetNext(v));
  EXPECT_EQ(v, a);
  ASSERT_TRUE(list->GetNext(v));
  EXPECT_EQ(v, b);
  EXPECT_FALSE(list->GetNext(v));
  // Running off the end resets v to null, and another call would start over, so a loop must stop
  // at the first false.
  EXPECT_EQ(v, nullptr);
  v = root;  // not in the list: false, left as it was
  EXPECT_FALSE(list->GetNext(v));
  EXPECT_EQ(v, root);
  EXPECT_EQ(list->IndexOf(u"b"), 1);
  EXPECT_EQ(list->FindNode(u"zzz"), nullptr);
  list->Delete(7);  // ignored
  list->Delete(u"a");
  EXPECT_EQ(list->Count(), 1);
  EXPECT_THROW(list->Get(1), platform::ListIndexError);
  // Deleting by name dropped just the entry, so the node can go back in.
  list->Insert(list->Count(), a);  // appends
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Get(1), a);
  ExpectListError([&] { list->Insert(list->Count() + 2, root); });
  // With two entries, index 2 would append, while 3 and 4 are out of range.
  ExpectListError([&] { list->Insert(list->Count() + 1, root); });
  // Takes a out again, so the enumerator below has exactly one node, b, to deliver.
  list->Delete(1);
  std::shared_ptr<XMLNodeList> shared = list;
  auto it = shared->GetEnumerator();
  shared.reset();
  list.reset();  // the enumerator keeps the list alive
  ASSERT_TRUE(it->MoveNext());
  EXPECT_EQ(it->Current(), b);
  EXPECT_FALSE(it->MoveNext());
}

}  // namespace
}  // namespace tolvane::pdom
