// A small location-path language (steps, "//", "..", ".", "@name", "node()", "text()", one
// predicate per step, unions with "|") evaluated over any tree through an adapter. The
// evaluator sees nodes as untyped pointers and compares names and values as string ids,
// resolved once when the expression is loaded; the pooled DOM's adapter is in
// xml_xpath_dom_adapter.h. Evaluation keeps its own work stack, so neither the depth of the
// tree nor the length of a path is limited by the machine stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "tokenizer/pdom/dom_types.h"

namespace TOLVANE_NAMESPACE::pdom {

class XMLNodeList;

TOLVANE_EXCEPTION(XmlXPathInvalidString, platform::Exception);

// An expression longer than this (in code units), or a path of more steps, is refused with
// XmlXPathInvalidString before anything is built from it. Both are far beyond what anyone
// writes by hand, yet bound what a generated expression can ask of memory.
inline constexpr size_t kMaxXPathLength = size_t{1} << 22;
inline constexpr size_t kMaxXPathSteps = size_t{1} << 20;

// The kind of one step.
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

// A key of the visited set: a node (by identity: a context below the numbered range has no
// number) and the level of the step applied to it.
struct XMLXPathCheckedParent {
  uintptr_t parent_node_id;
  int32_t selector_level;
};

using XPathNode = void*;

// The document-order numbers of one evaluation: an open-addressing map from node pointer
// to number, so that numbering a large document costs no allocation per node.
class XMLXPathNodeNumbers {
 public:
  static constexpr size_t kNone = ~size_t{0};

  // Gives node its number (below 2^32 - 1; a tree that large does not fit in memory
  // anyway); a node numbered twice keeps the later number.
  void Set(XPathNode node, size_t number);
  // The node's number, or kNone.
  size_t Find(XPathNode node) const {
    const Entry* e = Lookup(node);
    return e != nullptr ? e->number : kNone;
  }
  size_t Count() const { return count_; }
  // Removes every entry; keep_capacity keeps the table for the next evaluation.
  void Clear(bool keep_capacity = false);
  size_t Capacity() const { return entries_.size(); }
  // Calls f(node, number) for every entry, in no particular order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_) {
      if (e.node != nullptr) f(e.node, size_t{e.number});
    }
  }

 private:
  struct Entry {
    XPathNode node;
    uint32_t number;
  };
  Entry* Lookup(XPathNode node) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Slot(node);; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.node == node) return const_cast<Entry*>(&e);
      if (e.node == nullptr) return nullptr;
    }
  }
  size_t Slot(XPathNode node) const {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  void Grow();

  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// What the evaluator asks of a tree. Nodes are untyped pointers that the adapter gave out
// (or the context node); null is never a node.
class XMLXPathAdapter {
 public:
  virtual ~XMLXPathAdapter() = default;

  // Numbers start with 0 and the nodes below it in document order: a node, then (when
  // number_attributes) its attributes, then its element, text, entity reference and CDATA
  // children, each the same way, down to `levels` levels below start; the children one
  // level further are numbered, but not their attributes or children.
  virtual void BuildIdTree(XPathNode start, int64_t levels, XMLXPathNodeNumbers& numbers,
                           bool number_attributes) = 0;
  // The result list that AddNodeToResList fills, made on the first call.
  virtual std::shared_ptr<XMLNodeList> CreateResNodeList() = 0;
  virtual void AddNodeToResList(XPathNode node) = 0;
  virtual int32_t GetNodeNameId(XPathNode node) = 0;
  virtual int32_t GetNodeValueId(XPathNode node) = 0;
  // The id of a string of the tree's string table, or -1 (which no node has).
  virtual int32_t GetStringId(std::u16string_view text) = 0;
  virtual XMLNodeType GetNodeType(XPathNode node) = 0;
  virtual void GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out_node_info) = 0;
  virtual bool NodeHasAttributes(XPathNode node) = 0;
  // The attribute of that name id, or null.
  virtual XPathNode NodeFindAttribute(XPathNode node, int32_t attr_name_id) = 0;
  // Clears list and fills it with the node's attributes in order.
  virtual void GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) = 0;
  // Null for the top of a tree.
  virtual XPathNode GetNodeParent(XPathNode node) = 0;
  // The document node of the node's document.
  virtual XPathNode GetNodeDOMDocument(XPathNode node) = 0;
  virtual bool NodeHasChildNodes(XPathNode node) = 0;
  // Clears list and fills it with the node's children in order.
  virtual void GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) = 0;
};

// One step of a path.
class XMLXPathSelector {
 public:
  explicit XMLXPathSelector(int32_t level) : level_(level) {}
  ~XMLXPathSelector();
  XMLXPathSelector(const XMLXPathSelector&) = delete;
  XMLXPathSelector& operator=(const XMLXPathSelector&) = delete;

  // Parses one step (see the .cc); raises XmlXPathInvalidString for what it does not know.
  void LoadFromString(std::u16string_view text, bool is_first, XMLXPathAdapter& adapter);
  // Makes the following step (one level higher) and returns it.
  XMLXPathSelector* CreateNext();
  bool MatchesNode(XPathNode node, XMLXPathAdapter& adapter) const;
  // Whether the k-th (from 0) of count matching children passes the index predicate.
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
  // A 0-based index from the start, or an offset (0 or negative) from the last index.
  int32_t IndexInParent() const { return index_in_parent_; }
  void SetIndexInParent(int32_t value) { index_in_parent_ = value; }
  XMLXPathSelector* Next() const { return next_.get(); }
  XMLXPathSelector* Last();

 private:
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

// One path of a union: its chain of steps (none for an empty piece).
class XMLXPath {
 public:
  // Replaces the steps with those of text, split at "/" outside quotes.
  void LoadFromString(std::u16string_view text, XMLXPathAdapter& adapter);
  XMLXPathSelector* First() const { return first_.get(); }
  XMLXPathSelector* Last() const { return first_ ? first_->Last() : nullptr; }

 private:
  std::unique_ptr<XMLXPathSelector> first_;
};

class XMLXPathList {
 public:
  // The list owns the adapter.
  explicit XMLXPathList(std::unique_ptr<XMLXPathAdapter> adapter);
  ~XMLXPathList();

  // Parses an expression, replacing the earlier paths; raises XmlXPathInvalidString for an
  // empty one or a step it does not know (the paths parsed so far stay).
  void LoadFromString(std::u16string_view text);
  // Evaluates every path from parent_node. out_list is the adapter's result list, or null
  // when nothing was found; max_node_count > 0 limits the result of the general mode.
  bool SelectNodes(XPathNode parent_node, std::shared_ptr<XMLNodeList>& out_list,
                   int32_t max_node_count);

  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  XMLXPath* Paths(int32_t index) const { return list_[static_cast<size_t>(index)].get(); }
  XMLXPathAdapter& Adapter() const { return *adapter_; }

 private:
  bool UsesDirectMode() const;
  size_t SelectDirect(XPathNode start);
  size_t SelectGeneral(XPathNode start, int32_t max_node_count);

  std::unique_ptr<XMLXPathAdapter> adapter_;
  std::vector<std::unique_ptr<XMLXPath>> list_;
};

}  // namespace tolvane::pdom
