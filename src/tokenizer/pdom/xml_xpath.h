// A small location-path language (steps, "//", "..", ".", "@name", "node()", "text()",
// one predicate per step, unions with "|") evaluated over any tree through an adapter.
// The evaluator sees nodes as untyped pointers and compares names and values as string
// ids, resolved once when the expression is loaded; XMLXPathDOMAdapter is the adapter of
// the pooled DOM. Evaluation keeps its own work stack, so neither the depth of the tree
// nor the length of the path is limited by the machine stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/exception.h"
#include "tokenizer/pdom/dom_types.h"

namespace tolvane::pdom {

TOLVANE_EXCEPTION(XmlXPathInvalidString, platform::Exception);

class XMLDocument;
class XMLNodeList;

enum class XMLXPathNodeType {
  kNode,
  kElement,
  kAttribute,
  kText,
  kParentElement,
  kRootElement,
  kCurrentElement,
  kAllLevelsElement,
};

struct XMLXPathNodeInfo {
  int32_t node_name_id;
  int32_t node_value_id;
  XMLNodeType node_type;
};

struct XMLXPathCheckedParent {
  uint64_t parent_node_id;
  int32_t selector_level;
  bool operator==(const XMLXPathCheckedParent& other) const {
    return parent_node_id == other.parent_node_id && selector_level == other.selector_level;
  }
};

using XPathNode = void*;
using XPathNodeNumbers = std::unordered_map<XPathNode, uint64_t>;

class XMLXPathAdapter {
 public:
  virtual ~XMLXPathAdapter() = default;
  // Numbers start and its descendants (levels deep) in document order from 0.
  virtual void BuildIdTree(XPathNode start, int64_t levels, XPathNodeNumbers& numbers,
                           bool number_attributes) = 0;
  virtual std::shared_ptr<XMLNodeList> CreateResNodeList() = 0;
  virtual void AddNodeToResList(XPathNode node) = 0;
  virtual int32_t GetNodeNameId(XPathNode node) = 0;
  virtual int32_t GetNodeValueId(XPathNode node) = 0;
  virtual int32_t GetStringId(std::u16string_view text) = 0;
  virtual XMLNodeType GetNodeType(XPathNode node) = 0;
  virtual void GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out_node_info) = 0;
  virtual bool NodeHasAttributes(XPathNode node) = 0;
  virtual XPathNode NodeFindAttribute(XPathNode node, int32_t attr_name_id) = 0;
  virtual void GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) = 0;
  virtual XPathNode GetNodeParent(XPathNode node) = 0;
  virtual XPathNode GetNodeDOMDocument(XPathNode node) = 0;
  virtual bool NodeHasChildNodes(XPathNode node) = 0;
  virtual void GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) = 0;
};

class XMLXPathDOMAdapter final : public XMLXPathAdapter {
 public:
  explicit XMLXPathDOMAdapter(XMLDocument* owner_document) : owner_document_(owner_document) {}

  void BuildIdTree(XPathNode start, int64_t levels, XPathNodeNumbers& numbers,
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

// One step of a path.
class XMLXPathSelector {
 public:
  explicit XMLXPathSelector(int32_t level) : level_(level) {}

  void LoadFromString(std::u16string_view text, bool is_first, XMLXPathAdapter& adapter);
  XMLXPathSelector* CreateNext();
  bool MatchesNode(XPathNode node, XMLXPathAdapter& adapter) const;
  bool MatchesNodeIndex(XPathNode node, int32_t node_index_in_parent,
                        int32_t node_count_in_parent) const;

  int32_t Level() const { return level_; }
  XMLXPathNodeType NodeType() const { return node_type_; }
  bool CheckElementName() const { return check_element_name_; }
  void SetCheckElementName(bool value) { check_element_name_ = value; }
  int32_t ElementNameId() const { return element_name_id_; }
  void SetElementNameId(int32_t value) { element_name_id_ = value; }
  bool CheckAttributeName() const { return check_attribute_name_; }
  void SetCheckAttributeName(bool value) { check_attribute_name_ = value; }
  int32_t AttributeNameId() const { return attribute_name_id_; }
  void SetAttributeNameId(int32_t value) { attribute_name_id_ = value; }
  bool CheckAttributeValue() const { return check_attribute_value_; }
  void SetCheckAttributeValue(bool value) { check_attribute_value_ = value; }
  int32_t AttributeValueId() const { return attribute_value_id_; }
  void SetAttributeValueId(int32_t value) { attribute_value_id_ = value; }
  bool CheckIndexFromStart() const { return check_index_from_start_; }
  void SetCheckIndexFromStart(bool value) { check_index_from_start_ = value; }
  bool CheckIndexFromEnd() const { return check_index_from_end_; }
  void SetCheckIndexFromEnd(bool value) { check_index_from_end_ = value; }
  int32_t IndexInParent() const { return index_in_parent_; }
  void SetIndexInParent(int32_t value) { index_in_parent_ = value; }
  XMLXPathSelector* Next() const { return next_.get(); }
  const XMLXPathSelector* Last() const;

 private:
  friend class XMLXPath;

  int32_t level_;
  XMLXPathNodeType node_type_ = XMLXPathNodeType::kElement;
  bool check_element_name_ = false;
  int32_t element_name_id_ = -1;
  bool check_attribute_name_ = false;
  int32_t attribute_name_id_ = -1;
  bool check_attribute_value_ = false;
  int32_t attribute_value_id_ = -1;
  bool check_index_from_start_ = false;
  bool check_index_from_end_ = false;
  int32_t index_in_parent_ = 0;
  std::unique_ptr<XMLXPathSelector> next_;
};

// One path of a union: its chain of steps.
class XMLXPath {
 public:
  ~XMLXPath();
  void LoadFromString(std::u16string_view text, XMLXPathAdapter& adapter);
  XMLXPathSelector* First() const { return first_.get(); }
  const XMLXPathSelector* Last() const { return first_ ? first_->Last() : nullptr; }

 private:
  std::unique_ptr<XMLXPathSelector> first_;
};

class XMLXPathList {
 public:
  explicit XMLXPathList(std::unique_ptr<XMLXPathAdapter> adapter)
      : adapter_(std::move(adapter)) {}

  void LoadFromString(std::u16string_view text);
  // Evaluates every path from parent_node; out_list is the adapter's result list, or null
  // when nothing was found.
  bool SelectNodes(XPathNode parent_node, std::shared_ptr<XMLNodeList>& out_list,
                   int32_t max_node_count);
  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  XMLXPath* Paths(int32_t index) const { return list_[static_cast<size_t>(index)].get(); }

 private:
  bool UsesDirectMode() const;
  void SelectDirect(XPathNode start);
  bool SelectGeneral(XPathNode start, int32_t max_node_count);

  std::unique_ptr<XMLXPathAdapter> adapter_;
  std::vector<std::unique_ptr<XMLXPath>> list_;
};

}  // namespace tolvane::pdom
