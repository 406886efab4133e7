#include "tokenizer/pdom/xml_xpath.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/format.h"

namespace tolvane::pdom {

namespace {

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

// The value of a text that IsNumber accepted (a lone sign is 0); numbers beyond 32 bits
// saturate, which no index reaches anyway.
int32_t ParseNumber(std::u16string_view text) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && text::IsSignChar(text[i])) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - u'0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// "XPath predicate "%s" is not supported." or "... is not valid.", with the step text.
XmlXPathInvalidString PredicateError(bool invalid, std::u16string_view predicate,
                                     std::u16string_view step) {
  return XmlXPathInvalidString(
      platform::Format(invalid ? "XPath predicate \"%s\" is not valid.\r\nXPath: %s"
                               : "XPath predicate \"%s\" is not supported.\r\nXPath: %s",
                       ToUtf8(predicate), ToUtf8(step)));
}

bool Descends(XMLXPathNodeType type) {
  return type == XMLXPathNodeType::kElement || type == XMLXPathNodeType::kNode ||
         type == XMLXPathNodeType::kText;
}

// The visited pairs (node, step level) that the node numbers cannot hold: a context
// outside the numbering, and levels past the marks kept beside the numbers. Open
// addressing.
class VisitedSet {
 public:
  // False when the pair was there already.
  bool Insert(XPathNode node, int32_t level) {
    if ((count_ + 1) * 2 > entries_.size()) Grow();
    for (size_t i = Slot(node, level);; i = (i + 1) & mask_) {
      XMLXPathCheckedParent& e = entries_[i];
      if (e.parent_node_id == 0) {
        e = {reinterpret_cast<uintptr_t>(node), level};
        ++count_;
        return true;
      }
      if (e.parent_node_id == reinterpret_cast<uintptr_t>(node) && e.selector_level == level) {
        return false;
      }
    }
  }
  void Clear() {
    if (count_ == 0) return;
    std::fill(entries_.begin(), entries_.end(), XMLXPathCheckedParent{0, 0});
    count_ = 0;
  }

 private:
  size_t Slot(uintptr_t node, int32_t level) const {
    uint64_t h =
        (static_cast<uint64_t>(node) ^ (static_cast<uint64_t>(level) << 48)) * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  size_t Slot(XPathNode node, int32_t level) const {
    return Slot(reinterpret_cast<uintptr_t>(node), level);
  }
  void Grow() {
    std::vector<XMLXPathCheckedParent> old = std::move(entries_);
    entries_.assign(std::max<size_t>(64, old.size() * 2), XMLXPathCheckedParent{0, 0});
    mask_ = entries_.size() - 1;
    for (const XMLXPathCheckedParent& e : old) {
      if (e.parent_node_id == 0) continue;
      size_t i = Slot(e.parent_node_id, e.selector_level);
      while (entries_[i].parent_node_id != 0) i = (i + 1) & mask_;
      entries_[i] = e;
    }
  }

  std::vector<XMLXPathCheckedParent> entries_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

struct Work {
  const XMLXPathSelector* step;
  XPathNode node;
  // For a descendant step given again to a child: the child was continued with already.
  bool continued = false;
};

// The children of node that step matches and whose position passes its index test, in
// order. matching is scratch space.
void KeptChildren(const XMLXPathSelector& step, XPathNode node, XMLXPathAdapter& adapter,
                  std::vector<XPathNode>& matching, std::vector<XPathNode>& kept) {
  kept.clear();
  if (!adapter.NodeHasChildNodes(node)) return;
  adapter.GetNodeChildren(node, matching);
  size_t count = 0;
  for (XPathNode child : matching) {
    if (step.MatchesNode(child, adapter)) matching[count++] = child;
  }
  matching.resize(count);
  const int32_t n = static_cast<int32_t>(count);
  for (int32_t k = 0; k < n; ++k) {
    if (step.MatchesNodeIndex(matching[k], k, n)) kept.push_back(matching[k]);
  }
}

// The attributes of node that step names (one, by id) or all of them, unfiltered.
void CandidateAttributes(const XMLXPathSelector& step, XPathNode node, XMLXPathAdapter& adapter,
                         std::vector<XPathNode>& out) {
  out.clear();
  if (!adapter.NodeHasAttributes(node)) return;
  if (step.CheckAttributeName()) {
    if (XPathNode attr = adapter.NodeFindAttribute(node, step.AttributeNameId())) {
      out.push_back(attr);
    }
  } else {
    adapter.GetNodeAttributes(node, out);
  }
}

}  // namespace

// ---------------------------------------------------------------- node numbers

void XMLXPathNodeNumbers::Set(XPathNode node, size_t number) {
  if (number >= std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("too many nodes to number for a path");
  }
  if ((count_ + 1) * 2 > entries_.size()) Grow();
  for (size_t i = Slot(node);; i = (i + 1) & mask_) {
    Entry& e = entries_[i];
    if (e.node == node) {
      e.number = static_cast<uint32_t>(number);
      return;
    }
    if (e.node == nullptr) {
      e = {node, static_cast<uint32_t>(number), 0, 0};
      ++count_;
      return;
    }
  }
}

void XMLXPathNodeNumbers::Clear(bool keep_capacity) {
  if (keep_capacity) {
    if (count_ != 0) std::fill(entries_.begin(), entries_.end(), Entry{nullptr, 0, 0, 0});
  } else {
    entries_ = std::vector<Entry>();
    mask_ = 0;
  }
  count_ = 0;
}

void XMLXPathNodeNumbers::Grow() {
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(std::max<size_t>(1024, old.size() * 2), Entry{nullptr, 0, 0, 0});
  mask_ = entries_.size() - 1;
  for (const Entry& e : old) {
    if (e.node == nullptr) continue;
    size_t i = Slot(e.node);
    while (entries_[i].node != nullptr) i = (i + 1) & mask_;
    entries_[i] = e;
  }
}

namespace {

// The general mode's tables are kept per thread from one evaluation to the next: a fresh
// table of a few megabytes per call would cost more in page faults than the numbering
// itself. Tables beyond kKeptEntries are given back after use; a nested evaluation (an
// adapter that selects while being asked) gets tables of its own.
struct GeneralTables {
  XMLXPathNodeNumbers numbers;
  std::vector<std::pair<size_t, XPathNode>> results;
  bool busy = false;
};

constexpr size_t kKeptEntries = size_t{1} << 18;

class BorrowedTables {
 public:
  BorrowedTables() {
    static thread_local GeneralTables kept;
    tables_ = kept.busy ? &own_ : &kept;
    tables_->busy = true;
  }
  ~BorrowedTables() {
    tables_->numbers.Clear(tables_->numbers.Capacity() <= kKeptEntries);
    tables_->results.clear();
    if (tables_->results.capacity() > kKeptEntries) tables_->results.shrink_to_fit();
    tables_->busy = false;
  }
  BorrowedTables(const BorrowedTables&) = delete;
  BorrowedTables& operator=(const BorrowedTables&) = delete;
  GeneralTables* operator->() const { return tables_; }

 private:
  GeneralTables own_;
  GeneralTables* tables_;
};

}  // namespace

// ---------------------------------------------------------------- parsing

namespace {

// A name in a step; "::" would be an axis, which looks like a name with colons.
bool IsStepName(std::u16string_view name) {
  return text::IsValidXmlName(name) && name.find(u"::") == std::u16string_view::npos;
}

XmlXPathInvalidString UnsupportedStep(std::u16string_view step) {
  return XmlXPathInvalidString(
      platform::Format("XPath is not supported.\r\nXPath: %s", ToUtf8(step)));
}

}  // namespace

XMLXPathSelector::~XMLXPathSelector() {
  // A long path is freed step by step rather than by a chain of nested destructors.
  std::unique_ptr<XMLXPathSelector> next = std::move(next_);
  while (next) next = std::move(next->next_);
}

// A step is, after trimming: "@name" or "@*"; "node()" or "text()" in any letter case; ""
// (the root when first, else "//"); ".."; "."; or an element name or "*" with at most one
// predicate: "[n]", "[last()]", "[last()-n]", "[@name]" or "[@name=value]" (the value may
// be quoted).
void XMLXPathSelector::LoadFromString(std::u16string_view text, bool is_first,
                                      XMLXPathAdapter& adapter) {
  const std::u16string_view step = TrimControl(text);
  if (!step.empty() && step[0] == u'@') {
    node_type_ = XMLXPathNodeType::kAttribute;
    std::u16string_view name = step.substr(1);
    if (name != u"*" && !IsStepName(name)) throw UnsupportedStep(step);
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
  const size_t open = step.find(u'[');
  if (open != std::u16string_view::npos) {
    if (step.back() != u']') throw UnsupportedStep(step);
    element_name = TrimControl(step.substr(0, open));
    const std::u16string_view predicate =
        TrimControl(step.substr(open + 1, step.size() - 1 - (open + 1)));
    if (predicate.empty()) {
      // "[]" checks nothing.
    } else if (text::IsNumber(predicate)) {
      check_index_from_start_ = true;
      index_in_parent_ = ParseNumber(predicate) - 1;
    } else if (predicate.substr(0, 6) == u"last()") {
      const std::u16string_view rest = TrimControl(predicate.substr(6));
      if (!text::IsNumber(rest)) throw PredicateError(false, rest, step);
      check_index_from_end_ = true;
      index_in_parent_ = ParseNumber(rest);
    } else if (predicate[0] == u'@') {
      const size_t equal = predicate.find(u'=');
      if (equal != std::u16string_view::npos) {
        attribute_name = predicate.substr(1, equal - 1);
        attribute_value = TrimControl(predicate.substr(equal + 1));
        if (!attribute_value.empty() &&
            (attribute_value[0] == u'"' || attribute_value[0] == u'\'')) {
          // A lone quote is unbalanced too, though it starts and ends with the same quote.
          if (attribute_value.size() < 2 || attribute_value.back() != attribute_value[0]) {
            throw PredicateError(true, attribute_value, step);
          }
          attribute_value = attribute_value.substr(1, attribute_value.size() - 2);
        }
      } else {
        attribute_name = predicate.substr(1);
      }
    } else {
      throw PredicateError(false, predicate, step);
    }
  }
  // Anything else that is not a name is XPath beyond this subset (functions, axes, other
  // node tests such as comment()); it would match nothing, and an empty result would
  // pass for an answer.
  if (element_name != u"*" && !IsStepName(element_name)) throw UnsupportedStep(step);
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

XMLXPathSelector* XMLXPathSelector::Last() {
  XMLXPathSelector* step = this;
  while (step->next_) step = step->next_.get();
  return step;
}

bool XMLXPathSelector::MatchesNode(XPathNode node, XMLXPathAdapter& adapter) const {
  switch (node_type_) {
    case XMLXPathNodeType::kAllLevelsElement:
      return adapter.GetNodeType(node) == XMLNodeType::kElement;
    case XMLXPathNodeType::kNode: {
      const XMLNodeType type = adapter.GetNodeType(node);
      return type == XMLNodeType::kElement || type == XMLNodeType::kAttribute ||
             type == XMLNodeType::kText || type == XMLNodeType::kCData;
    }
    case XMLXPathNodeType::kText: {
      const XMLNodeType type = adapter.GetNodeType(node);
      return type == XMLNodeType::kText || type == XMLNodeType::kCData;
    }
    case XMLXPathNodeType::kElement: {
      XMLXPathNodeInfo info;
      adapter.GetNodeInfo(node, info);
      if (info.node_type != XMLNodeType::kElement) return false;
      if (check_element_name_ && info.node_name_id != element_name_id_) return false;
      if (!check_attribute_name_) return true;
      XPathNode attr = adapter.NodeFindAttribute(node, attribute_name_id_);
      return attr != nullptr &&
             (!check_attribute_value_ || adapter.GetNodeValueId(attr) == attribute_value_id_);
    }
    case XMLXPathNodeType::kAttribute: {
      XMLXPathNodeInfo info;
      adapter.GetNodeInfo(node, info);
      return info.node_type == XMLNodeType::kAttribute &&
             (!check_attribute_name_ || info.node_name_id == attribute_name_id_) &&
             (!check_attribute_value_ || info.node_value_id == attribute_value_id_);
    }
    default:
      return false;
  }
}

bool XMLXPathSelector::MatchesNodeIndex(XPathNode node, int32_t node_index_in_parent,
                                        int32_t node_count_in_parent) const {
  // In 64 bits: an offset from the end may be as large as the type allows.
  if (check_index_from_start_) return node_index_in_parent == index_in_parent_;
  if (check_index_from_end_) {
    return int64_t{node_index_in_parent} ==
           int64_t{node_count_in_parent} - 1 + int64_t{index_in_parent_};
  }
  return true;
}

void XMLXPath::LoadFromString(std::u16string_view text, XMLXPathAdapter& adapter) {
  first_.reset();
  std::vector<std::u16string> pieces;
  text::SplitByDelimiter(text, u'/', pieces, true);
  XMLXPathSelector* step = nullptr;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (step == nullptr) {
      first_ = std::make_unique<XMLXPathSelector>(0);
      step = first_.get();
    } else {
      step = step->CreateNext();
    }
    step->LoadFromString(pieces[i], i == 0, adapter);
  }
}

XMLXPathList::XMLXPathList(std::unique_ptr<XMLXPathAdapter> adapter)
    : adapter_(std::move(adapter)) {}

XMLXPathList::~XMLXPathList() = default;

void XMLXPathList::LoadFromString(std::u16string_view text) {
  list_.clear();
  if (text.empty()) throw XmlXPathInvalidString("XPath cannot be empty.");
  std::vector<std::u16string> pieces;
  text::SplitByDelimiter(text, u'|', pieces, true);
  for (const std::u16string& piece : pieces) {
    list_.push_back(std::make_unique<XMLXPath>());
    list_.back()->LoadFromString(piece, *adapter_);
  }
}

// ---------------------------------------------------------------- evaluation

bool XMLXPathList::SelectNodes(XPathNode parent_node, std::shared_ptr<XMLNodeList>& out_list,
                               int32_t max_node_count) {
  out_list.reset();
  const size_t found =
      UsesDirectMode() ? SelectDirect(parent_node) : SelectGeneral(parent_node, max_node_count);
  if (found == 0) return false;
  out_list = adapter_->CreateResNodeList();
  return true;
}

// The direct mode serves one path without "//". A path that climbs again after going down
// ("a/..", "*/../b") is left to the general mode too: walked directly it would reach the
// same node once per child it came up from, returning duplicates at a cost that multiplies
// with every such pair of steps. Without that, every (step, node) pair is reached at most
// once here, so no visited set is needed.
bool XMLXPathList::UsesDirectMode() const {
  if (list_.size() != 1) return false;
  bool descended = false;
  for (const XMLXPathSelector* s = list_[0]->First(); s != nullptr; s = s->Next()) {
    const XMLXPathNodeType type = s->NodeType();
    if (type == XMLXPathNodeType::kAllLevelsElement) return false;
    if (type == XMLXPathNodeType::kParentElement && descended) return false;
    if (Descends(type)) descended = true;
  }
  return true;
}

// Depth first in the order the steps find nodes, without numbering, sorting or removing
// duplicates. The stack holds the steps still to apply; the kept children of one node are
// pushed in reverse, so the first is taken first, as a recursive walk would.
size_t XMLXPathList::SelectDirect(XPathNode start) {
  XMLXPathAdapter& adapter = *adapter_;
  const XMLXPathSelector* first = list_.empty() ? nullptr : list_[0]->First();
  if (first == nullptr) return 0;
  size_t found = 0;
  std::vector<Work> stack{{first, start}};
  std::vector<XPathNode> scratch, kept;
  while (!stack.empty()) {
    const XMLXPathSelector* s = stack.back().step;
    XPathNode n = stack.back().node;
    stack.pop_back();
    const XMLXPathNodeType type = s->NodeType();
    kept.clear();
    if (type == XMLXPathNodeType::kParentElement) {
      // Above the top of the tree there is nothing.
      if (XPathNode parent = adapter.GetNodeParent(n)) kept.push_back(parent);
    } else if (type == XMLXPathNodeType::kRootElement) {
      if (XPathNode document = adapter.GetNodeDOMDocument(n)) kept.push_back(document);
    } else if (type == XMLXPathNodeType::kCurrentElement) {
      kept.push_back(n);
    } else {
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        CandidateAttributes(*s, n, adapter, scratch);
        for (XPathNode attr : scratch) {
          if (!s->CheckAttributeValue() || adapter.GetNodeValueId(attr) == s->AttributeValueId()) {
            adapter.AddNodeToResList(attr);
            ++found;
          }
        }
      }
      if (Descends(type)) KeptChildren(*s, n, adapter, scratch, kept);
    }
    if (s->Next() == nullptr) {
      for (XPathNode c : kept) adapter.AddNodeToResList(c);
      found += kept.size();
    } else {
      for (size_t i = kept.size(); i-- > 0;) stack.push_back({s->Next(), kept[i]});
    }
  }
  return found;
}

namespace {

// Sort keys of the results: a numbered node has 2 * number + 2. A node that the numbering
// left out - only the context can be one: a comment, a processing instruction, a
// declaration or a document type - gets the odd key just before the first numbered node
// that follows it in document order, or the largest key when none follows.
size_t KeyOfUnnumbered(XPathNode node, XMLXPathAdapter& adapter,
                       const XMLXPathNodeNumbers& numbers) {
  std::vector<XPathNode> siblings;
  for (XPathNode child = node, parent = adapter.GetNodeParent(node); parent != nullptr;
       child = parent, parent = adapter.GetNodeParent(parent)) {
    adapter.GetNodeChildren(parent, siblings);
    // An attribute is followed by all of its parent's children.
    auto it = std::find(siblings.begin(), siblings.end(), child);
    for (it = it == siblings.end() ? siblings.begin() : it + 1; it != siblings.end(); ++it) {
      const size_t number = numbers.Find(*it);
      if (number != XMLXPathNodeNumbers::kNone) return 2 * number + 1;
    }
  }
  return ~size_t{0};
}

}  // namespace

// The general mode serves unions and "//". It numbers, in document order, the part of the
// tree that the paths can reach, applies each path with a visited set of (step, node) so
// that no step runs twice on one node, and returns each node found once, in document order.
size_t XMLXPathList::SelectGeneral(XPathNode start, int32_t max_node_count) {
  XMLXPathAdapter& adapter = *adapter_;
  constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max() / 4;

  // The context's depth and the top of its tree (the document node unless the context is
  // in a subtree that is not inserted anywhere).
  int64_t depth = 0;
  XPathNode top = start;
  for (XPathNode up = adapter.GetNodeParent(start); up != nullptr; up = adapter.GetNodeParent(up)) {
    ++depth;
    top = up;
  }

  // The levels the paths can reach. Each path is walked on its own and the extremes are
  // taken over all of them, so that a root path does not shrink the range of another one.
  bool any_path = false, uses_root = false;
  bool number_attributes = adapter.GetNodeType(start) == XMLNodeType::kAttribute;
  int64_t lowest = kUnbounded, highest = -kUnbounded;
  for (const auto& path : list_) {
    if (path->First() == nullptr) continue;
    any_path = true;
    int64_t level = depth, low = depth, high = depth;
    bool bounded = true;
    for (const XMLXPathSelector* s = path->First(); s != nullptr; s = s->Next()) {
      const XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        number_attributes = true;
      }
      if (!bounded) continue;
      switch (type) {
        case XMLXPathNodeType::kParentElement:
          low = std::min(low, --level);
          break;
        case XMLXPathNodeType::kRootElement:
          low = high = level = 0;
          uses_root = true;
          break;
        case XMLXPathNodeType::kCurrentElement:
          break;
        case XMLXPathNodeType::kAllLevelsElement:
          high = kUnbounded;
          bounded = false;
          break;
        default:
          if (s->Next() != nullptr) high = std::max(high, ++level);
          break;
      }
    }
    lowest = std::min(lowest, low);
    highest = std::max(highest, high);
  }
  if (!any_path) return 0;

  // Number from the context's ancestor at the lowest level (the top when a path climbs to
  // it or above). A detached context that also goes to the document through "/" gets the
  // document numbered first and its own tree after it.
  XPathNode from = top;
  if (lowest > 0) {
    from = start;
    for (int64_t level = depth; level > lowest; --level) from = adapter.GetNodeParent(from);
  }
  const int64_t levels =
      highest >= kUnbounded ? kUnbounded : highest - std::max<int64_t>(lowest, 0);
  BorrowedTables tables;
  XMLXPathNodeNumbers& numbers = tables->numbers;
  XPathNode document = adapter.GetNodeDOMDocument(start);
  if (uses_root && document != top && document != nullptr) {
    adapter.BuildIdTree(document, highest >= kUnbounded ? kUnbounded : highest, numbers,
                        number_attributes);
    XMLXPathNodeNumbers detached;
    adapter.BuildIdTree(from, levels, detached, number_attributes);
    // The detached tree's numbers follow the document's.
    const size_t offset = numbers.Count();
    detached.ForEach([&](XPathNode node, size_t number) { numbers.Set(node, offset + number); });
  } else {
    adapter.BuildIdTree(from, levels, numbers, number_attributes);
  }

  // Results as (key, node), sorted and made unique at the end: the same as a map from
  // number to node, without a map.
  std::vector<std::pair<size_t, XPathNode>>& results = tables->results;
  size_t start_key = XMLXPathNodeNumbers::kNone;
  auto add_result = [&](XPathNode node) {
    const size_t number = numbers.Find(node);
    if (number != XMLXPathNodeNumbers::kNone) {
      results.push_back({2 * number + 2, node});
      return;
    }
    if (start_key == XMLXPathNodeNumbers::kNone) {
      start_key = KeyOfUnnumbered(node, adapter, numbers);
    }
    results.push_back({start_key, node});
  };
  VisitedSet more_visited;
  uint16_t pass = 0;
  auto first_visit = [&](XPathNode node, int32_t level) {
    switch (numbers.MarkVisited(node, level, pass)) {
      case XMLXPathNodeNumbers::Visit::kFirst:
        return true;
      case XMLXPathNodeNumbers::Visit::kAgain:
        return false;
      default:
        return more_visited.Insert(node, level);
    }
  };
  std::vector<Work> stack;
  std::vector<XPathNode> scratch, kept;
  auto continue_with = [&](const XMLXPathSelector* s, XPathNode c) {
    if (s->Next() != nullptr) {
      stack.push_back({s->Next(), c});
    } else {
      add_result(c);
    }
  };
  for (const auto& path : list_) {
    if (path->First() == nullptr) continue;
    if (pass == std::numeric_limits<uint16_t>::max()) {
      numbers.ClearMarks();
      pass = 0;
    }
    ++pass;
    more_visited.Clear();
    stack.push_back({path->First(), start});
    while (!stack.empty()) {
      const Work work = stack.back();
      stack.pop_back();
      const XMLXPathSelector* s = work.step;
      XPathNode n = work.node;
      if (!first_visit(n, s->Level())) continue;
      const XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        CandidateAttributes(*s, n, adapter, scratch);
        for (XPathNode attr : scratch) {
          if (s->MatchesNode(attr, adapter)) add_result(attr);
        }
      }
      switch (type) {
        case XMLXPathNodeType::kAttribute:
          break;
        case XMLXPathNodeType::kParentElement:
          // Above the top of the tree there is nothing.
          if (XPathNode parent = adapter.GetNodeParent(n)) continue_with(s, parent);
          break;
        case XMLXPathNodeType::kRootElement:
          if (XPathNode document = adapter.GetNodeDOMDocument(n)) continue_with(s, document);
          break;
        case XMLXPathNodeType::kCurrentElement:
          continue_with(s, n);
          break;
        default: {
          // A descendant step continues with the node itself, then with each kept child,
          // and is given again to each kept child. Pushed so that they are taken in that
          // order: the results then mostly arrive in document order already.
          const bool descendant = type == XMLXPathNodeType::kAllLevelsElement;
          const bool with_self = descendant && !work.continued;
          KeptChildren(*s, n, adapter, scratch, kept);
          if (s->Next() == nullptr) {
            if (with_self) add_result(n);
            for (XPathNode child : kept) add_result(child);
            if (descendant) {
              for (size_t i = kept.size(); i-- > 0;) stack.push_back({s, kept[i], true});
            }
          } else {
            for (size_t i = kept.size(); i-- > 0;) {
              if (descendant) stack.push_back({s, kept[i], true});
              stack.push_back({s->Next(), kept[i]});
            }
            if (with_self) stack.push_back({s->Next(), n});
          }
          break;
        }
      }
    }
  }
  if (results.empty()) return 0;

  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(results.begin(), results.end(), by_key)) {
    std::sort(results.begin(), results.end(), by_key);
  }
  results.erase(std::unique(results.begin(), results.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                results.end());
  size_t limit = results.size();
  if (max_node_count > 0) limit = std::min(limit, static_cast<size_t>(max_node_count));
  for (size_t i = 0; i < limit; ++i) adapter.AddNodeToResList(results[i].second);
  return limit;
}

}  // namespace tolvane::pdom
