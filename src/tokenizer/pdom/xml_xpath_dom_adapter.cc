/*
 * Lets the path evaluator run over the pooled DOM by casting its untyped node pointers back to
 * XMLNode and reading the node's own links and string ids. XMLNode::SelectNodes ties it together:
 * it builds an adapter for the owning document, loads the expression, which can resolve names
 * through GetStringId, and then evaluates from the node itself. Matches are gathered through
 * AddNodeToResList in one result list per adapter, so an adapter serves a single query here.
 */
#include "tokenizer/pdom/xml_xpath_dom_adapter.h"

#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"

namespace TOLVANE_NAMESPACE::pdom {

namespace {

XMLNode* AsNode(XPathNode node) { return static_cast<XMLNode*>(node); }

// The child kinds that take part in document order; comments, processing instructions,
// declarations and document types are never selected.
bool IsNumberedChild(XMLNodeType type) {
  return type == XMLNodeType::kElement || type == XMLNodeType::kText ||
         type == XMLNodeType::kEntityReference || type == XMLNodeType::kCData;
}

XMLNode* NextNumberedSibling(XMLNode* node) {
  do {
    node = node->NextSibling();
  } while (node != nullptr && !IsNumberedChild(node->NodeType()));
  return node;
}

}  // namespace

// Pre-order along the records' own links, so a deep document costs no stack.
void XMLXPathDOMAdapter::BuildIdTree(XPathNode start, int64_t levels, XMLXPathNodeNumbers& numbers,
                                     bool number_attributes) {
  XMLNode* const root = AsNode(start);
  size_t next = 0;
  XMLNode* node = root;
  int64_t depth = 0;
  for (;;) {
    numbers.Set(node, next++);
    XMLNode* down = nullptr;
    // For <a x="1">t<b y="2"/></a> with levels 0 and attributes on, a gets 0, x 1, t 2 and b 3; b
    // is at depth 1, so y gets no number. With levels 1, y gets 4. A negative levels numbers the
    // start alone.
    if (depth <= levels) {
      if (number_attributes) {
        for (XMLNode* a = node->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
          numbers.Set(a, next++);
        }
      }
      down = node->FirstChild();
      // The first child may be a comment or another unnumbered kind, so the descent begins at the
      // first sibling that counts, or not at all.
      if (down != nullptr && !IsNumberedChild(down->NodeType())) down = NextNumberedSibling(down);
    }
    if (down != nullptr) {
      node = down;
      ++depth;
      continue;
    }
    // Up to the nearest ancestor (below the start) with a following sibling.
    for (;;) {
      // Testing for the start before looking for a sibling keeps the walk inside its subtree;
      // otherwise the start's own following siblings would be numbered too.
      if (node == root) return;
      if (XMLNode* sibling = NextNumberedSibling(node)) {
        node = sibling;
        break;
      }
      node = node->ParentNode();
      --depth;
    }
  }
}

std::shared_ptr<XMLNodeList> XMLXPathDOMAdapter::CreateResNodeList() {
  if (!res_node_list_) res_node_list_ = std::make_shared<XMLResNodeList>();
  return res_node_list_;
}

void XMLXPathDOMAdapter::AddNodeToResList(XPathNode node) {
  if (!res_node_list_) CreateResNodeList();
  res_node_list_->Add(AsNode(node));
}

int32_t XMLXPathDOMAdapter::GetNodeNameId(XPathNode node) { return AsNode(node)->NodeNameId(); }

int32_t XMLXPathDOMAdapter::GetNodeValueId(XPathNode node) { return AsNode(node)->NodeValueId(); }

int32_t XMLXPathDOMAdapter::GetStringId(std::u16string_view text) {
  return owner_document_->IndexOfString(text);
}

XMLNodeType XMLXPathDOMAdapter::GetNodeType(XPathNode node) { return AsNode(node)->NodeType(); }

void XMLXPathDOMAdapter::GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out_node_info) {
  const XMLNode* n = AsNode(node);
  out_node_info.node_name_id = n->NodeNameId();
  out_node_info.node_value_id = n->NodeValueId();
  out_node_info.node_type = n->NodeType();
}

bool XMLXPathDOMAdapter::NodeHasAttributes(XPathNode node) { return AsNode(node)->HasAttributes(); }

XPathNode XMLXPathDOMAdapter::NodeFindAttribute(XPathNode node, int32_t attr_name_id) {
  // Starts as null so that a lookup that leaves it untouched reports no attribute.
  XMLNode* attr = nullptr;
  AsNode(node)->FindAttributeById(attr_name_id, attr);
  return attr;
}

void XMLXPathDOMAdapter::GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) {
  list.clear();
  for (XMLNode* a = AsNode(node)->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
    list.push_back(a);
  }
}

XPathNode XMLXPathDOMAdapter::GetNodeParent(XPathNode node) { return AsNode(node)->ParentNode(); }

XPathNode XMLXPathDOMAdapter::GetNodeDOMDocument(XPathNode node) {
  return AsNode(node)->OwnerDocument()->Node();
}

bool XMLXPathDOMAdapter::NodeHasChildNodes(XPathNode node) { return AsNode(node)->HasChildNodes(); }

void XMLXPathDOMAdapter::GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) {
  // Children of every kind are listed, including comments, which BuildIdTree leaves unnumbered.
  list.clear();
  for (XMLNode* c = AsNode(node)->FirstChild(); c != nullptr; c = c->NextSibling()) {
    list.push_back(c);
  }
}

// ---------------------------------------------------------------- node operation

bool XMLNode::SelectNodes(std::u16string_view xpath, std::shared_ptr<XMLNodeList>& out_node_list,
                          int32_t max_node_count) {
  if (xpath.empty()) throw XMLDOMException("XPath cannot be empty.");
  XMLXPathList paths(std::make_unique<XMLXPathDOMAdapter>(OwnerDocument()));
  paths.LoadFromString(xpath);
  // Shares ownership of the result list, which must outlive the adapter destroyed along with paths
  // on return. If loading or evaluation throws, the caller's out_node_list is left as it was.
  std::shared_ptr<XMLNodeList> found;
  if (paths.SelectNodes(this, found, max_node_count)) {
    out_node_list = std::move(found);
    return true;
  }
  out_node_list = OwnerDocument()->DummyNodeList();
  return false;
}

}  // namespace tolvane::pdom
