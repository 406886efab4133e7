// Random edits, refused or not, must leave every list doubly linked with the right
// parents, every cached list with the right count, and no record lost or freed twice: the
// document counts exactly the nodes that hang below it or below a detached node.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pdom_live_nodes.h"
#include "platform/exception.h"
#include "test_util.h"
#include "tokenizer/pdom/xml_document.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

// Each Step gathers the live nodes, picks two at random, tries one of sixteen edits on them and
// then checks the whole structure. The picks are not filtered, so many edits make no sense and are
// refused with an exception, which Step swallows. Nodes that an edit leaves without a parent go
// into detached_, so that the next collection still finds them and the count can be exact. The
// seed fixes the sequence of edits, so a failing run can be repeated.
class RandomEdits {
 public:
  explicit RandomEdits(uint32_t seed) : random_(seed) {
    detached_.clear();
    // Set before loading so that it already applies to the parse.
    doc_.SetWhiteSpaceHandling(XMLWhiteSpaceHandling::kPreserveAll);
    EXPECT_TRUE(doc_.LoadFromXML_UTF8("<r a='1'><x><y/>t</x><z b='2'/></r>"));
  }

  void Step() {
    // Collected anew each time, because the previous edit may have freed nodes. The document node
    // is among them, so the vector is never empty and Below gets a valid size.
    std::vector<XMLNode*> nodes = Collect();
    auto pick = [&]() { return nodes[Below(nodes.size())]; };
    XMLNode* p = pick();
    XMLNode* q = pick();
    try {
      switch (Below(16)) {
        case 0:
          Keep(p->AppendChild(q));
          break;
        case 1:
          Keep(p->InsertBefore(q, Below(4) == 0 ? nullptr : pick()));
          break;
        case 2:
          // The node that was replaced comes back without a parent and has to be recorded. If the
          // call throws, nothing is recorded.
          Detach(p->ReplaceChild(q, pick()));
          break;
        case 3:
          Detach(p->RemoveChild(q));
          break;
        case 4:
          // This frees the node instead of detaching it, so there is nothing to record.
          q->DeleteSelf();
          break;
        case 5:
          // A copy, deep or shallow with equal chance, hangs nowhere at first and so counts as
          // detached.
          Detach(p->CloneNode(Below(2) == 0));
          break;
        case 6:
          p->SetAttribute(Name(), u"v");
          break;
        case 7:
          p->DeleteAttribute(Name());
          break;
        case 8:
          Detach(doc_.CreateElement(Name()));
          break;
        case 9:
          Detach(doc_.CreateTextNode(u" t "));
          break;
        case 10:
          p->Normalize();
          break;
        case 11:
          if (XMLChildNodeList* list = p->ChildNodes(); list->Count() > 0) {
            // Reading a random index moves the list's remembered position; in one case of three
            // the insertion at the front then shifts each child by one.
            list->Get(static_cast<int32_t>(Below(static_cast<size_t>(list->Count()))));
            if (Below(3) == 0) list->Insert(0, doc_.CreateElement(u"i"));
          }
          break;
        case 12:
          // The list is null for nodes that cannot have attributes.
          if (XMLChildNodeList* list = p->AttributeNodes(); list && list->Count() > 0) {
            XMLNode* removed;
            if (list->Remove(list->Get(0)->NodeName(), removed)) Detach(removed);
          }
          break;
        case 13:
          // q may be detached and hold p, or be the document node: both are refused.
          Detach(p->SetAttributeNode(Below(2) == 0 ? q : doc_.CreateAttribute(Name(), u"w")));
          break;
        case 14:
          if (p->FirstChild() != nullptr) p->InsertChild(Name(), p->FirstChild());
          break;
        case 15:
          p->SetText(u"s");
          break;
      }
    } catch (const XMLDOMException&) {
    } catch (const platform::ListIndexError&) {
    }
    // Runs after refused edits too: a refusal must leave the links and counts intact.
    Check();
  }

 private:
  // The bounds are inclusive, hence n - 1. n must be at least 1, since zero would wrap round to
  // the largest size_t.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  // With just six names, n0 to n5, clashes are frequent, so setting and deleting attributes often
  // meets an existing one.
  std::u16string Name() { return u"n" + testing::U16(std::to_string(Below(6))); }
  void Keep(XMLNode*) {}
  // Null means the edit left no node over, and is ignored.
  void Detach(XMLNode* node) {
    if (node != nullptr) detached_.push_back(node);
  }

  std::vector<XMLNode*> Collect() { return CollectLiveNodes(doc_, detached_); }

  void Check() {
    std::vector<XMLNode*> nodes = Collect();
    for (XMLNode* n : nodes) {
      ASSERT_GE(n->NodeNameId(), 0) << "a freed record is still linked";
      for (XMLChildType t : {XMLChildType::kChild, XMLChildType::kAttribute}) {
        // Starts as null, so the first sibling must have no predecessor, and an empty chain must
        // have a null last child.
        XMLNode* previous = nullptr;
        int32_t count = 0;
        for (XMLNode* c = n->FirstCustomChild(t); c; c = c->NextSibling()) {
          ASSERT_EQ(c->ParentNode(), n);
          ASSERT_EQ(c->PreviousSibling(), previous);
          previous = c;
          ++count;
        }
        ASSERT_EQ(n->LastCustomChild(t), previous);
        XMLChildNodeList* list = t == XMLChildType::kChild ? n->ChildNodes() : nullptr;
        if (list != nullptr) {
          ASSERT_EQ(list->Count(), count);
        }
        if (t == XMLChildType::kAttribute) {
          ASSERT_EQ(n->AttributeCount(), count);
        }
      }
    }
    // The document node is in the collection but not in the document's count, hence the minus one.
    // A lost node makes the count too high, one freed twice too low.
    ASSERT_EQ(doc_.AbsoluteNodeCount(), nodes.size() - 1);
  }

  std::mt19937 random_;
  XMLDocument doc_;
  // Starting points for nodes the document no longer reaches. After construction this class only
  // appends, even when a later edit hangs a node back into the tree.
  std::vector<XMLNode*> detached_;
};

TEST(RandomEditTest, ListsStayLinkedAndCountsExact) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    RandomEdits edits(seed);
    // A failed ASSERT leaves only Check, not this loop, so the condition has to stop it. The
    // failure also keeps the remaining seeds from taking any step.
    for (int i = 0; i < 1500 && !::testing::Test::HasFatalFailure(); ++i) edits.Step();
  }
}

}  // namespace
}  // namespace tolvane::pdom
