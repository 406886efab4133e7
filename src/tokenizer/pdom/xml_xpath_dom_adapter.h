// The path evaluator's view of the pooled DOM: node types, string ids, parents, children
// and attributes straight from the node records, strings from the document's table and
// results in a result node list. XMLNode::SelectNodes evaluates through it.
#pragma once

#include <memory>

#include "platform/build_variant.h"
#include "tokenizer/pdom/xml_xpath.h"

namespace TOLVANE_NAMESPACE::pdom {

class XMLDocument;

class XMLXPathDOMAdapter final : public XMLXPathAdapter {
 public:
  // The document is borrowed.
  explicit XMLXPathDOMAdapter(XMLDocument* owner_document) : owner_document_(owner_document) {}

  void BuildIdTree(XPathNode start, int64_t levels, XMLXPathNodeNumbers& numbers,
                   bool number_attributes) override;
  std::shared_ptr<XMLNodeList> CreateResNodeList() override;
  void AddNodeToResList(XPathNode node) override;
  int32_t GetNodeNameId(XPathNode node) override;
  int32_t GetNodeValueId(XPathNode node) override;
  int32_t GetStringId(std::u16string_view text) override;
  XMLNodeType GetNodeType(XPathNode node) override;
  void GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out_node_info) override;
  bool NodeHasAttributes(XPathNode node) override;
  XPathNode NodeFindAttribute(XPathNode node, int32_t attr_name_id) override;
  void GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) override;
  XPathNode GetNodeParent(XPathNode node) override;
  XPathNode GetNodeDOMDocument(XPathNode node) override;
  bool NodeHasChildNodes(XPathNode node) override;
  void GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) override;

 private:
  std::shared_ptr<XMLNodeList> res_node_list_;
  XMLDocument* owner_document_;
};

}  // namespace tolvane::pdom
