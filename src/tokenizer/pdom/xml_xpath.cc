#include "tokenizer/pdom/xml_xpath.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "platform/format.h"
#include "tokenizer/pdom/xml_document.h"

namespace tolvane::pdom {

namespace {

bool IsElementLike(XMLNodeType type) {
  return type == XMLNodeType::kElement || type == XMLNodeType::kText ||
         type == XMLNodeType::kEntityReference || type == XMLNodeType::kCData;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The value of a text that IsNumber accepted; numbers beyond 32 bits saturate.
int32_t ParseNumber(std::u16string_view text) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > std::numeric_limits<int32_t>::max()) {
      value = std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

XMLNode* AsNode(XPathNode node) { return static_cast<XMLNode*>(node); }

}  // namespace

// ---------------------------------------------------------------- DOM adapter

// Pre-order numbering along the parent links, so a deep document costs no stack.
void XMLXPathDOMAdapter::BuildIdTree(XPathNode start, int64_t levels, XPathNodeNumbers& numbers,
                                     bool number_attributes) {
  XMLNode* root = AsNode(start);
  uint64_t next = 0;
  XMLNode* node = root;
  int64_t depth = 0;
  for (;;) {
    numbers[node] = next++;
    bool inside = depth <= levels;
    if (inside && number_attributes) {
      for (XMLNode* a = node->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
        numbers[a] = next++;
      }
    }
    XMLNode* down = nullptr;
    if (inside) {
      for (down = node->FirstChild(); down && !IsElementLike(down->NodeType());) {
        down = down->NextSibling();
      }
    }
    if (down != nullptr) {
      node = down;
      ++depth;
      continue;
    }
    for (;;) {
      if (node == root) return;
      XMLNode* sibling = node->NextSibling();
      while (sibling && !IsElementLike(sibling->NodeType())) sibling = sibling->NextSibling();
      if (sibling != nullptr) {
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
  CreateResNodeList()->Add(AsNode(node));
}

int32_t XMLXPathDOMAdapter::GetNodeNameId(XPathNode node) { return AsNode(node)->NodeNameId(); }

int32_t XMLXPathDOMAdapter::GetNodeValueId(XPathNode node) {
  return AsNode(node)->NodeValueId();
}

int32_t XMLXPathDOMAdapter::GetStringId(std::u16string_view text) {
  return owner_document_->IndexOfString(text);
}

XMLNodeType XMLXPathDOMAdapter::GetNodeType(XPathNode node) { return AsNode(node)->NodeType(); }

void XMLXPathDOMAdapter::GetNodeInfo(XPathNode node, XMLXPathNodeInfo& out_node_info) {
  out_node_info.node_name_id = AsNode(node)->NodeNameId();
  out_node_info.node_value_id = AsNode(node)->NodeValueId();
  out_node_info.node_type = AsNode(node)->NodeType();
}

bool XMLXPathDOMAdapter::NodeHasAttributes(XPathNode node) {
  return AsNode(node)->HasAttributes();
}

XPathNode XMLXPathDOMAdapter::NodeFindAttribute(XPathNode node, int32_t attr_name_id) {
  XMLNode* attr;
  AsNode(node)->FindAttributeById(attr_name_id, attr);
  return attr;
}

void XMLXPathDOMAdapter::GetNodeAttributes(XPathNode node, std::vector<XPathNode>& list) {
  list.clear();
  for (XMLNode* a = AsNode(node)->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
    list.push_back(a);
  }
}

XPathNode XMLXPathDOMAdapter::GetNodeParent(XPathNode node) {
  return AsNode(node)->ParentNode();
}

XPathNode XMLXPathDOMAdapter::GetNodeDOMDocument(XPathNode node) {
  return AsNode(node)->OwnerDocument()->Node();
}

bool XMLXPathDOMAdapter::NodeHasChildNodes(XPathNode node) {
  return AsNode(node)->HasChildNodes();
}

void XMLXPathDOMAdapter::GetNodeChildren(XPathNode node, std::vector<XPathNode>& list) {
  list.clear();
  for (XMLNode* c = AsNode(node)->FirstChild(); c != nullptr; c = c->NextSibling()) {
    list.push_back(c);
  }
}

// ---------------------------------------------------------------- parsing

void XMLXPathSelector::LoadFromString(std::u16string_view text, bool is_first,
                                      XMLXPathAdapter& adapter) {
  std::u16string_view step = TrimControl(text);
  if (!step.empty() && step[0] == u'@') {
    node_type_ = XMLXPathNodeType::kAttribute;
    std::u16string_view name = step.substr(1);
    if (name != u"*") {
      check_attribute_name_ = true;
      attribute_name_id_ = adapter.GetStringId(name);
    }
    return;
  }
  if (EqualsIgnoreAsciiCase(step, u"node()")) {
    node_type_ = XMLXPathNodeType::kNode;
    return;
  }
  if (EqualsIgnoreAsciiCase(step, u"text()")) {
    node_type_ = XMLXPathNodeType::kText;
    return;
  }
  if (step.empty()) {
    node_type_ = is_first ? XMLXPathNodeType::kRootElement : XMLXPathNodeType::kAllLevelsElement;
    return;
  }
  if (step == u"..") {
    node_type_ = XMLXPathNodeType::kParentElement;
    return;
  }
  if (step == u".") {
    node_type_ = XMLXPathNodeType::kCurrentElement;
    return;
  }
  node_type_ = XMLXPathNodeType::kElement;
  std::u16string_view element_name = step;
  std::u16string_view attribute_name, attribute_value;
  size_t open = step.find(u'[');
  if (open != std::u16string_view::npos) {
    std::string step_text = ToUtf8(step);
    if (step.back() != u']') {
      throw XmlXPathInvalidString(
          platform::Format("XPath is not supported.\r\nXPath: %s", step_text));
    }
    element_name = TrimControl(step.substr(0, open));
    std::u16string_view predicate =
        open + 1 <= step.size() - 1 ? TrimControl(step.substr(open + 1, step.size() - 2 - open))
                                    : std::u16string_view();
    if (predicate.empty()) {
      // checks nothing
    } else if (text::IsNumber(predicate)) {
      check_index_from_start_ = true;
      index_in_parent_ = ParseNumber(predicate) - 1;
    } else if (predicate.substr(0, 6) == u"last()") {
      std::u16string_view rest = TrimControl(predicate.substr(6));
      if (!rest.empty() && !text::IsNumber(rest)) {
        throw XmlXPathInvalidString(platform::Format(
            "XPath predicate \"%s\" is not supported.\r\nXPath: %s", ToUtf8(rest), step_text));
      }
      check_index_from_end_ = true;
      index_in_parent_ = rest.empty() ? 0 : ParseNumber(rest);
    } else if (predicate[0] == u'@') {
      size_t equal = predicate.find(u'=');
      if (equal != std::u16string_view::npos) {
        attribute_name = predicate.substr(1, equal - 1);
        attribute_value = TrimControl(predicate.substr(equal + 1));
        if (!attribute_value.empty() &&
            (attribute_value[0] == u'"' || attribute_value[0] == u'\'')) {
          if (attribute_value.size() < 2 || attribute_value.back() != attribute_value[0]) {
            throw XmlXPathInvalidString(
                platform::Format("XPath predicate \"%s\" is not valid.\r\nXPath: %s",
                                 ToUtf8(attribute_value), step_text));
          }
          attribute_value = attribute_value.substr(1, attribute_value.size() - 2);
        }
      } else {
        attribute_name = predicate.substr(1);
      }
    } else {
      throw XmlXPathInvalidString(platform::Format(
          "XPath predicate \"%s\" is not supported.\r\nXPath: %s", ToUtf8(predicate), step_text));
    }
  }
  if (!attribute_name.empty()) {
    check_attribute_name_ = true;
    attribute_name_id_ = adapter.GetStringId(attribute_name);
  }
  if (!attribute_value.empty()) {
    check_attribute_value_ = true;
    attribute_value_id_ = adapter.GetStringId(attribute_value);
  }
  if (element_name != u"*") {
    check_element_name_ = true;
    element_name_id_ = adapter.GetStringId(element_name);
  }
}

XMLXPathSelector* XMLXPathSelector::CreateNext() {
  next_ = std::make_unique<XMLXPathSelector>(level_ + 1);
  return next_.get();
}

const XMLXPathSelector* XMLXPathSelector::Last() const {
  const XMLXPathSelector* step = this;
  while (step->next_) step = step->next_.get();
  return step;
}

bool XMLXPathSelector::MatchesNode(XPathNode node, XMLXPathAdapter& adapter) const {
  XMLNodeType type = adapter.GetNodeType(node);
  switch (node_type_) {
    case XMLXPathNodeType::kAllLevelsElement:
      return type == XMLNodeType::kElement;
    case XMLXPathNodeType::kNode:
      return type == XMLNodeType::kElement || type == XMLNodeType::kAttribute ||
             type == XMLNodeType::kText || type == XMLNodeType::kCData;
    case XMLXPathNodeType::kElement: {
      if (type != XMLNodeType::kElement) return false;
      if (check_element_name_ && adapter.GetNodeNameId(node) != element_name_id_) return false;
      if (check_attribute_name_) {
        XPathNode attr = adapter.NodeFindAttribute(node, attribute_name_id_);
        if (attr == nullptr) return false;
        if (check_attribute_value_ && adapter.GetNodeValueId(attr) != attribute_value_id_) {
          return false;
        }
      }
      return true;
    }
    case XMLXPathNodeType::kAttribute:
      if (type != XMLNodeType::kAttribute) return false;
      if (check_attribute_name_ && adapter.GetNodeNameId(node) != attribute_name_id_) {
        return false;
      }
      return !check_attribute_value_ || adapter.GetNodeValueId(node) == attribute_value_id_;
    case XMLXPathNodeType::kText:
      return type == XMLNodeType::kText || type == XMLNodeType::kCData;
    default:
      return false;
  }
}

bool XMLXPathSelector::MatchesNodeIndex(XPathNode node, int32_t node_index_in_parent,
                                        int32_t node_count_in_parent) const {
  if (check_index_from_start_) return node_index_in_parent == index_in_parent_;
  if (check_index_from_end_) {
    return node_index_in_parent == node_count_in_parent - 1 + index_in_parent_;
  }
  return true;
}

XMLXPath::~XMLXPath() {
  // Long paths are freed step by step instead of by a chain of destructors.
  std::unique_ptr<XMLXPathSelector> step = std::move(first_);
  while (step) {
    std::unique_ptr<XMLXPathSelector> next = std::move(step->next_);
    step = std::move(next);
  }
}

void XMLXPath::LoadFromString(std::u16string_view text, XMLXPathAdapter& adapter) {
  std::vector<std::u16string> steps;
  text::SplitByDelimiter(text, u'/', steps, true);
  first_.reset();
  XMLXPathSelector* step = nullptr;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (step == nullptr) {
      first_ = std::make_unique<XMLXPathSelector>(0);
      step = first_.get();
    } else {
      step = step->CreateNext();
    }
    step->LoadFromString(steps[i], i == 0, adapter);
  }
}

void XMLXPathList::LoadFromString(std::u16string_view text) {
  list_.clear();
  if (text.empty()) throw XmlXPathInvalidString("XPath cannot be empty.");
  std::vector<std::u16string> paths;
  text::SplitByDelimiter(text, u'|', paths, true);
  for (const std::u16string& piece : paths) {
    list_.push_back(std::make_unique<XMLXPath>());
    list_.back()->LoadFromString(piece, *adapter_);
  }
}

// ---------------------------------------------------------------- evaluation

bool XMLXPathList::UsesDirectMode() const {
  if (list_.size() != 1) return false;
  for (const XMLXPathSelector* s = list_[0]->First(); s != nullptr; s = s->Next()) {
    if (s->NodeType() == XMLXPathNodeType::kAllLevelsElement) return false;
  }
  return true;
}

bool XMLXPathList::SelectNodes(XPathNode parent_node, std::shared_ptr<XMLNodeList>& out_list,
                               int32_t max_node_count) {
  out_list.reset();
  bool found;
  if (UsesDirectMode()) {
    SelectDirect(parent_node);
    found = adapter_->CreateResNodeList()->Count() > 0;
  } else {
    found = SelectGeneral(parent_node, max_node_count);
  }
  if (found) out_list = adapter_->CreateResNodeList();
  return found;
}

// Depth first in the order the steps find nodes; the stack holds the steps still to apply,
// the children of one node pushed in reverse so that the first is taken first.
void XMLXPathList::SelectDirect(XPathNode start) {
  XMLXPathAdapter& adapter = *adapter_;
  const XMLXPathSelector* first = list_[0]->First();
  if (first == nullptr) return;
  struct Work {
    const XMLXPathSelector* step;
    XPathNode node;
  };
  std::vector<Work> stack{{first, start}};
  std::vector<XPathNode> members, kept;
  while (!stack.empty()) {
    Work work = stack.back();
    stack.pop_back();
    const XMLXPathSelector* s = work.step;
    XPathNode n = work.node;
    kept.clear();
    switch (s->NodeType()) {
      case XMLXPathNodeType::kParentElement:
        n = adapter.GetNodeParent(n);
        if (n != nullptr) kept.push_back(n);
        break;
      case XMLXPathNodeType::kRootElement:
        kept.push_back(adapter.GetNodeDOMDocument(n));
        break;
      case XMLXPathNodeType::kCurrentElement:
        kept.push_back(n);
        break;
      default: {
        XMLXPathNodeType type = s->NodeType();
        if ((type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) &&
            adapter.NodeHasAttributes(n)) {
          members.clear();
          if (s->CheckAttributeName()) {
            if (XPathNode attr = adapter.NodeFindAttribute(n, s->AttributeNameId())) {
              members.push_back(attr);
            }
          } else {
            adapter.GetNodeAttributes(n, members);
          }
          for (XPathNode attr : members) {
            if (!s->CheckAttributeValue() ||
                adapter.GetNodeValueId(attr) == s->AttributeValueId()) {
              adapter.AddNodeToResList(attr);
            }
          }
        }
        if ((type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kElement ||
             type == XMLXPathNodeType::kText) &&
            adapter.NodeHasChildNodes(n)) {
          adapter.GetNodeChildren(n, members);
          std::vector<XPathNode> matching;
          for (XPathNode child : members) {
            if (s->MatchesNode(child, adapter)) matching.push_back(child);
          }
          int32_t count = static_cast<int32_t>(matching.size());
          for (int32_t k = 0; k < count; ++k) {
            if (s->MatchesNodeIndex(matching[k], k, count)) kept.push_back(matching[k]);
          }
        }
        break;
      }
    }
    if (s->Next() == nullptr) {
      for (XPathNode c : kept) adapter.AddNodeToResList(c);
    } else {
      for (size_t i = kept.size(); i-- > 0;) stack.push_back({s->Next(), kept[i]});
    }
  }
}

namespace {

struct CheckedParentHash {
  size_t operator()(const XMLXPathCheckedParent& key) const {
    return std::hash<uint64_t>()(key.parent_node_id * 1000003u ^
                                 static_cast<uint32_t>(key.selector_level));
  }
};

}  // namespace

bool XMLXPathList::SelectGeneral(XPathNode start, int32_t max_node_count) {
  XMLXPathAdapter& adapter = *adapter_;
  // The levels that the paths can reach, relative to the document node.
  int64_t depth = 0;
  for (XPathNode up = adapter.GetNodeParent(start); up != nullptr;
       up = adapter.GetNodeParent(up)) {
    ++depth;
  }
  const int64_t kUnbounded = std::numeric_limits<int64_t>::max() / 4;
  int64_t lowest = depth, highest = depth;
  bool number_attributes = false;
  for (const auto& path : list_) {
    int64_t level = depth;
    for (const XMLXPathSelector* s = path->First(); s != nullptr; s = s->Next()) {
      XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        number_attributes = true;
      }
    }
    for (const XMLXPathSelector* s = path->First(); s != nullptr; s = s->Next()) {
      XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kParentElement) {
        lowest = std::min(lowest, --level);
      } else if (type == XMLXPathNodeType::kRootElement) {
        lowest = highest = level = 0;
      } else if (type == XMLXPathNodeType::kCurrentElement) {
      } else if (type == XMLXPathNodeType::kAllLevelsElement) {
        highest = kUnbounded;
        break;
      } else if (s->Next() != nullptr) {
        highest = std::max(highest, ++level);
      }
    }
  }
  XPathNode numbering_start = start;
  if (lowest <= 0) {
    numbering_start = adapter.GetNodeDOMDocument(start);
  } else {
    for (int64_t level = depth; level > lowest; --level) {
      numbering_start = adapter.GetNodeParent(numbering_start);
    }
  }
  int64_t levels = highest >= kUnbounded ? kUnbounded : highest - std::max<int64_t>(lowest, 0);
  XPathNodeNumbers numbers;
  adapter.BuildIdTree(numbering_start, levels, numbers, number_attributes);

  std::unordered_map<uint64_t, XPathNode> results;
  auto add_result = [&](XPathNode node) {
    auto it = numbers.find(node);
    if (it != numbers.end()) results.emplace(it->second, node);
  };
  std::unordered_set<XMLXPathCheckedParent, CheckedParentHash> visited;
  struct Work {
    const XMLXPathSelector* step;
    XPathNode node;
  };
  std::vector<Work> stack;
  std::vector<XPathNode> members;
  auto continue_with = [&](const XMLXPathSelector* s, XPathNode c) {
    if (c == nullptr) return;  // above the document node: nothing there
    if (s->Next() != nullptr) {
      stack.push_back({s->Next(), c});
    } else {
      add_result(c);
    }
  };
  for (const auto& path : list_) {
    if (path->First() == nullptr) continue;
    visited.clear();
    stack.push_back({path->First(), start});
    while (!stack.empty()) {
      Work work = stack.back();
      stack.pop_back();
      const XMLXPathSelector* s = work.step;
      XPathNode n = work.node;
      auto number = numbers.find(n);
      if (number == numbers.end()) continue;
      if (!visited.insert({number->second, s->Level()}).second) continue;
      XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        members.clear();
        if (s->CheckAttributeName()) {
          if (XPathNode attr = adapter.NodeFindAttribute(n, s->AttributeNameId())) {
            members.push_back(attr);
          }
        } else {
          adapter.GetNodeAttributes(n, members);
        }
        for (XPathNode attr : members) {
          if (s->MatchesNode(attr, adapter)) add_result(attr);
        }
      }
      switch (type) {
        case XMLXPathNodeType::kAttribute:
          break;
        case XMLXPathNodeType::kParentElement:
          continue_with(s, adapter.GetNodeParent(n));
          break;
        case XMLXPathNodeType::kRootElement:
          continue_with(s, adapter.GetNodeDOMDocument(n));
          break;
        case XMLXPathNodeType::kCurrentElement:
          continue_with(s, n);
          break;
        default: {
          bool descendant = type == XMLXPathNodeType::kAllLevelsElement;
          if (descendant) continue_with(s, n);
          adapter.GetNodeChildren(n, members);
          std::vector<XPathNode> matching;
          for (XPathNode child : members) {
            if (s->MatchesNode(child, adapter)) matching.push_back(child);
          }
          int32_t count = static_cast<int32_t>(matching.size());
          for (int32_t k = 0; k < count; ++k) {
            if (!s->MatchesNodeIndex(matching[k], k, count)) continue;
            if (descendant) stack.push_back({s, matching[k]});
            continue_with(s, matching[k]);
          }
          break;
        }
      }
    }
  }
  if (results.empty()) return false;
  std::vector<uint64_t> order;
  order.reserve(results.size());
  for (const auto& [number, node] : results) order.push_back(number);
  std::sort(order.begin(), order.end());
  size_t limit = order.size();
  if (max_node_count > 0) limit = std::min(limit, static_cast<size_t>(max_node_count));
  std::shared_ptr<XMLNodeList> list = adapter.CreateResNodeList();
  for (size_t i = 0; i < limit; ++i) adapter.AddNodeToResList(results[order[i]]);
  return true;
}

// ---------------------------------------------------------------- node operations

bool XMLNode::SelectNodes(std::u16string_view xpath, std::shared_ptr<XMLNodeList>& out_node_list,
                          int32_t max_node_count) {
  if (xpath.empty()) throw XMLDOMException("XPath cannot be empty.");
  XMLDocument* doc = owner_;
  XMLXPathList paths(std::make_unique<XMLXPathDOMAdapter>(doc));
  paths.LoadFromString(xpath);
  std::shared_ptr<XMLNodeList> found;
  if (paths.SelectNodes(this, found, max_node_count)) {
    out_node_list = found;
    return true;
  }
  out_node_list = owner_->DummyNodeList();
  return false;
}

}  // namespace tolvane::pdom
