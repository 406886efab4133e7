#include "tokenizer/pdom/xml_xpath.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::pdom {

namespace {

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
                       MessageText(predicate), MessageText(step)));
}

bool Descends(XMLXPathNodeType type) {
  return type == XMLXPathNodeType::kElement || type == XMLXPathNodeType::kNode ||
         type == XMLXPathNodeType::kText;
}

struct Work {
  const XMLXPathSelector* step;
  XPathNode node;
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
      e = {node, static_cast<uint32_t>(number)};
      ++count_;
      return;
    }
  }
}

void XMLXPathNodeNumbers::Clear(bool keep_capacity) {
  if (keep_capacity) {
    if (count_ != 0) std::fill(entries_.begin(), entries_.end(), Entry{nullptr, 0});
  } else {
    entries_ = std::vector<Entry>();
    mask_ = 0;
  }
  count_ = 0;
}

void XMLXPathNodeNumbers::Grow() {
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(std::max<size_t>(1024, old.size() * 2), Entry{nullptr, 0});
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
// The numbered part of the tree as arrays by number, so that a step over a node set costs a
// few array reads per node instead of calls to the adapter. Children and attributes are
// kept as lists through first_* and next_sibling, in number (that is, document) order.
struct FlatTree {
  static constexpr uint32_t kNo = ~uint32_t{0};
  std::vector<XPathNode> node;
  std::vector<XMLNodeType> type;
  std::vector<int32_t> name_id;
  std::vector<int32_t> value_id;
  std::vector<uint32_t> parent;
  std::vector<uint32_t> first_child;      // element, text, entity reference, CDATA
  std::vector<uint32_t> first_attribute;
  std::vector<uint32_t> next_sibling;
  // The last step that put the node into a set (see SelectGeneral), and whether it is a
  // result.
  std::vector<uint32_t> stamp;
  std::vector<uint8_t> in_result;

  size_t Size() const { return node.size(); }
  void Resize(size_t n) {
    node.assign(n, nullptr);
    type.assign(n, XMLNodeType::kElement);
    name_id.assign(n, -1);
    value_id.assign(n, -1);
    parent.assign(n, kNo);
    first_child.assign(n, kNo);
    first_attribute.assign(n, kNo);
    next_sibling.assign(n, kNo);
    stamp.assign(n, 0);
    in_result.assign(n, 0);
  }
  void Release(bool keep_capacity) {
    if (keep_capacity) return;
    *this = FlatTree();
  }
};

struct GeneralTables {
  XMLXPathNodeNumbers numbers;
  FlatTree flat;
  std::vector<uint32_t> current, next, work;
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
    const bool keep = tables_->numbers.Capacity() <= kKeptEntries;
    tables_->numbers.Clear(keep);
    tables_->flat.Release(keep);
    for (std::vector<uint32_t>* v : {&tables_->current, &tables_->next, &tables_->work}) {
      v->clear();
      if (!keep) v->shrink_to_fit();
    }
    tables_->busy = false;
  }
  BorrowedTables(const BorrowedTables&) = delete;
  BorrowedTables& operator=(const BorrowedTables&) = delete;
  GeneralTables* operator->() const { return tables_; }
  GeneralTables& operator*() const { return *tables_; }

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
      platform::Format("XPath is not supported.\r\nXPath: %s", MessageText(step)));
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
  if (platform::EqualsIgnoringAsciiCase(step, u"node()")) {
    node_type_ = XMLXPathNodeType::kNode;
    return;
  }
  if (platform::EqualsIgnoringAsciiCase(step, u"text()")) {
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

namespace {

// The pieces SplitByDelimiter makes of text: one more than the delimiters outside quotes.
size_t PieceCount(std::u16string_view text, char16_t delimiter) {
  size_t count = 1;
  char16_t quote = 0;
  for (char16_t c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == delimiter) {
      ++count;
    }
  }
  return count;
}

}  // namespace

void XMLXPath::LoadFromString(std::u16string_view text, XMLXPathAdapter& adapter) {
  first_.reset();
  // Counted before anything is made of the steps, so that a refused path costs nothing.
  const size_t steps = PieceCount(text, u'/');
  if (steps > kMaxXPathSteps) {
    throw XmlXPathInvalidString(platform::Format(
        "XPath has too many steps in one path (%d; at most %d).", steps, kMaxXPathSteps));
  }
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
  if (text.size() > kMaxXPathLength) {
    throw XmlXPathInvalidString(platform::Format(
        "XPath is too long (%d characters; at most %d).", text.size(), kMaxXPathLength));
  }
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

namespace {

// Two paths with the same steps select the same nodes: a union evaluates each only once.
std::vector<int32_t> Signature(const XMLXPath& path) {
  std::vector<int32_t> key;
  for (const XMLXPathSelector* s = path.First(); s != nullptr; s = s->Next()) {
    key.insert(key.end(),
               {static_cast<int32_t>(s->NodeType()),
                (s->CheckElementName() ? 1 : 0) | (s->CheckAttributeName() ? 2 : 0) |
                    (s->CheckAttributeValue() ? 4 : 0) | (s->CheckIndexFromStart() ? 8 : 0) |
                    (s->CheckIndexFromEnd() ? 16 : 0),
                s->ElementNameId(), s->AttributeNameId(), s->AttributeValueId(),
                s->IndexInParent()});
  }
  return key;
}

struct SignatureHash {
  size_t operator()(const std::vector<int32_t>& key) const {
    uint64_t h = key.size();
    for (int32_t v : key) h = (h ^ static_cast<uint32_t>(v)) * 0x100000001B3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Fills the arrays of flat from the numbering: each numbered node's kind, name, value and
// parent, and its child and attribute lists in number order.
void BuildFlatTree(const XMLXPathNodeNumbers& numbers, XMLXPathAdapter& adapter,
                   FlatTree& flat) {
  constexpr uint32_t kNo = FlatTree::kNo;
  size_t size = 0;
  numbers.ForEach([&](XPathNode, size_t number) { size = std::max(size, number + 1); });
  flat.Resize(size);
  numbers.ForEach([&](XPathNode node, size_t number) { flat.node[number] = node; });
  for (size_t n = 0; n < size; ++n) {
    if (flat.node[n] == nullptr) continue;
    XMLXPathNodeInfo info;
    adapter.GetNodeInfo(flat.node[n], info);
    flat.type[n] = info.node_type;
    flat.name_id[n] = info.node_name_id;
    flat.value_id[n] = info.node_value_id;
    XPathNode parent = adapter.GetNodeParent(flat.node[n]);
    const size_t p = parent == nullptr ? XMLXPathNodeNumbers::kNone : numbers.Find(parent);
    flat.parent[n] = p == XMLXPathNodeNumbers::kNone ? kNo : static_cast<uint32_t>(p);
  }
  // Linked from the last number down, so that each list ends up in number order.
  for (size_t n = size; n-- > 0;) {
    const uint32_t p = flat.parent[n];
    if (flat.node[n] == nullptr || p == kNo) continue;
    uint32_t& head =
        flat.type[n] == XMLNodeType::kAttribute ? flat.first_attribute[p] : flat.first_child[p];
    flat.next_sibling[n] = head;
    head = static_cast<uint32_t>(n);
  }
}

// Each path is applied step by step to a set of nodes: the set the previous step reached,
// each node once (a stamp per step), so that memory stays a small multiple of the numbered
// nodes however many steps and paths there are, and every step costs one pass over its set.
// This reaches exactly the (step, node) pairs that applying the steps node by node with a
// visited set reaches, so the results are the same; they are marked in a table by number
// and read out in number order, which is document order.
class FlatEvaluator {
 public:
  FlatEvaluator(XMLXPathAdapter& adapter, XPathNode start, GeneralTables& tables)
      : adapter_(adapter),
        numbers_(tables.numbers),
        flat_(tables.flat),
        start_(start),
        start_number_(NumberOf(start)),
        current_(tables.current),
        next_(tables.next),
        work_(tables.work) {}

  void RunPath(const XMLXPath& path) {
    current_.clear();
    // The context is the one node that may have no number (a comment, a processing
    // instruction); it takes part in the sets through a flag of its own.
    current_context_ = start_number_ == kNo;
    if (!current_context_) current_.push_back(start_number_);
    for (const XMLXPathSelector* s = path.First(); s != nullptr;) {
      // "//" after "//" adds nothing: the set already holds every element below its nodes.
      const XMLXPathSelector* following = s->Next();
      if (s->NodeType() == XMLXPathNodeType::kAllLevelsElement) {
        while (following != nullptr && following->NodeType() == s->NodeType()) {
          following = following->Next();
        }
      }
      RunStep(*s, following == nullptr);
      s = following;
      if (current_.empty() && !current_context_) break;
    }
  }

  // Hands the results to the adapter in number order, at most max_node_count of them when
  // it is positive; the unnumbered context sorts just before the first numbered node that
  // follows it in document order, or last.
  size_t EmitResults(int32_t max_node_count) {
    if (result_count_ == 0 && !context_result_) return 0;
    const size_t context_key =
        context_result_ ? KeyOfUnnumbered(start_, adapter_, numbers_) : ~size_t{0};
    const size_t limit = max_node_count > 0 ? static_cast<size_t>(max_node_count) : ~size_t{0};
    size_t added = 0;
    bool context_pending = context_result_;
    for (size_t n = 0; n < flat_.Size() && added < limit; ++n) {
      if (context_pending && context_key == 2 * n + 1) {
        adapter_.AddNodeToResList(start_);
        context_pending = false;
        if (++added == limit) break;
      }
      if (flat_.in_result[n]) {
        adapter_.AddNodeToResList(flat_.node[n]);
        ++added;
      }
    }
    if (context_pending && added < limit) {
      adapter_.AddNodeToResList(start_);
      ++added;
    }
    return added;
  }

 private:
  static constexpr uint32_t kNo = FlatTree::kNo;

  uint32_t NumberOf(XPathNode node) const {
    if (node == nullptr) return kNo;
    const size_t n = numbers_.Find(node);
    return n == XMLXPathNodeNumbers::kNone ? kNo : static_cast<uint32_t>(n);
  }

  // One step from every node of the current set (and the unnumbered context) into the next
  // set, or into the results at the end of the path.
  void RunStep(const XMLXPathSelector& step, bool last) {
    step_ = &step;
    type_ = step.NodeType();
    last_ = last;
    ++stamp_;
    next_.clear();
    next_context_ = false;
    for (uint32_t n : current_) StepFrom(n);
    if (current_context_) StepFromContext();
    current_.swap(next_);
    current_context_ = next_context_;
  }

  bool TakesAttributes() const {
    return type_ == XMLXPathNodeType::kNode || type_ == XMLXPathNodeType::kAttribute;
  }

  void StepFrom(uint32_t n) {
    if (TakesAttributes()) AttributesOf(n);
    switch (type_) {
      case XMLXPathNodeType::kAttribute:
        break;
      case XMLXPathNodeType::kParentElement:
        if (flat_.parent[n] != kNo) {
          Reach(flat_.parent[n]);
        } else {
          ReachNode(adapter_.GetNodeParent(flat_.node[n]));
        }
        break;
      case XMLXPathNodeType::kRootElement:
        ReachNode(adapter_.GetNodeDOMDocument(flat_.node[n]));
        break;
      case XMLXPathNodeType::kCurrentElement:
        Reach(n);
        break;
      case XMLXPathNodeType::kAllLevelsElement:
        if (flat_.stamp[n] == stamp_) break;
        TakeDescendant(n);
        break;
      default:
        ChildrenOf(n);
        break;
    }
  }

  // The attributes of n that the step names (by id) or all of them, with the value test.
  void AttributesOf(uint32_t n) {
    const XMLXPathSelector& s = *step_;
    if (s.CheckAttributeName()) {
      if (flat_.first_attribute[n] == kNo) return;
      const uint32_t a = NumberOf(adapter_.NodeFindAttribute(flat_.node[n], s.AttributeNameId()));
      if (a != kNo && (!s.CheckAttributeValue() || flat_.value_id[a] == s.AttributeValueId())) {
        AddResult(a);
      }
      return;
    }
    for (uint32_t a = flat_.first_attribute[n]; a != kNo; a = flat_.next_sibling[a]) {
      if (!s.CheckAttributeValue() || flat_.value_id[a] == s.AttributeValueId()) AddResult(a);
    }
  }

  // The children of n that the step matches, with its index test when it has one.
  void ChildrenOf(uint32_t n) {
    const XMLXPathSelector& s = *step_;
    if (!s.CheckIndexFromStart() && !s.CheckIndexFromEnd()) {
      for (uint32_t c = flat_.first_child[n]; c != kNo; c = flat_.next_sibling[c]) {
        if (Matches(c)) Reach(c);
      }
      return;
    }
    matching_.clear();
    for (uint32_t c = flat_.first_child[n]; c != kNo; c = flat_.next_sibling[c]) {
      if (Matches(c)) matching_.push_back(c);
    }
    const int32_t count = static_cast<int32_t>(matching_.size());
    for (int32_t k = 0; k < count; ++k) {
      if (s.MatchesNodeIndex(flat_.node[matching_[k]], k, count)) Reach(matching_[k]);
    }
  }

  // The unnumbered context, through the adapter.
  void StepFromContext() {
    if (TakesAttributes()) {
      CandidateAttributes(*step_, start_, adapter_, scratch_);
      for (XPathNode attr : scratch_) {
        const uint32_t a = NumberOf(attr);
        if (a != kNo && step_->MatchesNode(attr, adapter_)) AddResult(a);
      }
    }
    switch (type_) {
      case XMLXPathNodeType::kAttribute:
        break;
      case XMLXPathNodeType::kParentElement:
        ReachNode(adapter_.GetNodeParent(start_));
        break;
      case XMLXPathNodeType::kRootElement:
        ReachNode(adapter_.GetNodeDOMDocument(start_));
        break;
      case XMLXPathNodeType::kCurrentElement:
        ReachNode(start_);
        break;
      default: {
        const bool descendant = type_ == XMLXPathNodeType::kAllLevelsElement;
        if (descendant) ReachNode(start_);
        KeptChildren(*step_, start_, adapter_, scratch_, kept_);
        for (XPathNode child : kept_) {
          const uint32_t c = NumberOf(child);
          if (c == kNo) continue;
          if (!descendant) {
            Reach(c);
          } else if (flat_.stamp[c] != stamp_) {
            TakeDescendant(c);
          }
        }
        break;
      }
    }
  }

  void AddResult(uint32_t n) {
    if (!flat_.in_result[n]) {
      flat_.in_result[n] = 1;
      ++result_count_;
    }
  }

  // Into the next set (each node once per step), or at the end of the path a result.
  void Reach(uint32_t n) {
    if (last_) {
      AddResult(n);
    } else if (flat_.stamp[n] != stamp_) {
      flat_.stamp[n] = stamp_;
      next_.push_back(n);
    }
  }

  void ReachNode(XPathNode node) {
    if (node == start_ && start_number_ == kNo) {
      if (last_) {
        context_result_ = true;
      } else {
        next_context_ = true;
      }
      return;
    }
    const uint32_t n = NumberOf(node);
    // Only a path that climbs above the numbered tree reaches a node without a number
    // (the implementer's choice: nothing is found there).
    if (n != kNo) Reach(n);
  }

  bool Matches(uint32_t c) const {
    const XMLNodeType type = flat_.type[c];
    switch (type_) {
      case XMLXPathNodeType::kElement:
        if (type != XMLNodeType::kElement) return false;
        if (step_->CheckElementName() && flat_.name_id[c] != step_->ElementNameId()) {
          return false;
        }
        return !step_->CheckAttributeName() || step_->MatchesNode(flat_.node[c], adapter_);
      case XMLXPathNodeType::kText:
        return type == XMLNodeType::kText || type == XMLNodeType::kCData;
      default:  // kNode: attributes are not among the children
        return type == XMLNodeType::kElement || type == XMLNodeType::kText ||
               type == XMLNodeType::kCData;
    }
  }

  // The descendant step from root, which this step has not stamped yet: root itself, then
  // every element below it. A node stamped by this step already had its elements added, so
  // its subtree is skipped.
  void TakeDescendant(uint32_t root) {
    Take(root);
    work_.clear();
    work_.push_back(root);
    while (!work_.empty()) {
      const uint32_t n = work_.back();
      work_.pop_back();
      for (uint32_t c = flat_.first_child[n]; c != kNo; c = flat_.next_sibling[c]) {
        if (flat_.type[c] != XMLNodeType::kElement || flat_.stamp[c] == stamp_) continue;
        Take(c);
        work_.push_back(c);
      }
    }
  }

  // Stamps n for this step and puts it into the next set or the results.
  void Take(uint32_t n) {
    flat_.stamp[n] = stamp_;
    if (last_) {
      AddResult(n);
    } else {
      next_.push_back(n);
    }
  }

  XMLXPathAdapter& adapter_;
  const XMLXPathNodeNumbers& numbers_;
  FlatTree& flat_;
  const XPathNode start_;
  const uint32_t start_number_;
  std::vector<uint32_t>& current_;
  std::vector<uint32_t>& next_;
  std::vector<uint32_t>& work_;
  std::vector<XPathNode> scratch_, kept_;
  std::vector<uint32_t> matching_;
  bool current_context_ = false;
  bool next_context_ = false;
  bool context_result_ = false;
  size_t result_count_ = 0;
  uint32_t stamp_ = 0;
  // The step being applied.
  const XMLXPathSelector* step_ = nullptr;
  XMLXPathNodeType type_ = XMLXPathNodeType::kElement;
  bool last_ = false;
};

// The levels, relative to the document, that the paths of a union can reach from a
// context at depth, and what the numbering must include for them.
struct PathReach {
  static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max() / 4;
  bool any_path = false;
  bool uses_root = false;
  bool number_attributes = false;
  int64_t lowest = kUnbounded;
  int64_t highest = -kUnbounded;
};

// Each path is walked on its own and the extremes are taken over all of them, so that a
// root path does not shrink the range of another one.
PathReach ReachOf(const std::vector<std::unique_ptr<XMLXPath>>& paths, int64_t depth,
                  bool context_is_attribute) {
  PathReach reach;
  reach.number_attributes = context_is_attribute;
  for (const auto& path : paths) {
    if (path->First() == nullptr) continue;
    reach.any_path = true;
    int64_t level = depth, low = depth, high = depth;
    bool bounded = true;
    for (const XMLXPathSelector* s = path->First(); s != nullptr; s = s->Next()) {
      const XMLXPathNodeType type = s->NodeType();
      if (type == XMLXPathNodeType::kNode || type == XMLXPathNodeType::kAttribute) {
        reach.number_attributes = true;
      }
      if (!bounded) continue;
      switch (type) {
        case XMLXPathNodeType::kParentElement:
          low = std::min(low, --level);
          break;
        case XMLXPathNodeType::kRootElement:
          low = high = level = 0;
          reach.uses_root = true;
          break;
        case XMLXPathNodeType::kCurrentElement:
          break;
        case XMLXPathNodeType::kAllLevelsElement:
          high = PathReach::kUnbounded;
          bounded = false;
          break;
        default:
          if (s->Next() != nullptr) high = std::max(high, ++level);
          break;
      }
    }
    reach.lowest = std::min(reach.lowest, low);
    reach.highest = std::max(reach.highest, high);
  }
  return reach;
}

// Numbers, in document order, the part of the tree that the paths can reach: from the
// context's ancestor at the lowest level (the top when a path climbs to it or above). A
// detached context that also goes to the document through "/" gets the document numbered
// first and its own tree after it.
void NumberReachable(XMLXPathAdapter& adapter, XPathNode start, XPathNode top, int64_t depth,
                     const PathReach& reach, XMLXPathNodeNumbers& numbers) {
  constexpr int64_t kUnbounded = PathReach::kUnbounded;
  XPathNode from = top;
  if (reach.lowest > 0) {
    from = start;
    for (int64_t level = depth; level > reach.lowest; --level) from = adapter.GetNodeParent(from);
  }
  const int64_t levels = reach.highest >= kUnbounded
                             ? kUnbounded
                             : reach.highest - std::max<int64_t>(reach.lowest, 0);
  XPathNode document = adapter.GetNodeDOMDocument(start);
  if (reach.uses_root && document != top && document != nullptr) {
    adapter.BuildIdTree(document, reach.highest >= kUnbounded ? kUnbounded : reach.highest,
                        numbers, reach.number_attributes);
    XMLXPathNodeNumbers detached;
    adapter.BuildIdTree(from, levels, detached, reach.number_attributes);
    // The detached tree's numbers follow the document's.
    const size_t offset = numbers.Count();
    detached.ForEach([&](XPathNode node, size_t number) { numbers.Set(node, offset + number); });
  } else {
    adapter.BuildIdTree(from, levels, numbers, reach.number_attributes);
  }
}

}  // namespace

// The general mode serves unions and "//". It numbers, in document order, the part of the
// tree that the paths can reach, applies each path with a visited set of (step, node) so
// that no step runs twice on one node, and returns each node found once, in document order.
size_t XMLXPathList::SelectGeneral(XPathNode start, int32_t max_node_count) {
  XMLXPathAdapter& adapter = *adapter_;
  // The context's depth and the top of its tree (the document node unless the context is
  // in a subtree that is not inserted anywhere).
  int64_t depth = 0;
  XPathNode top = start;
  for (XPathNode up = adapter.GetNodeParent(start); up != nullptr; up = adapter.GetNodeParent(up)) {
    ++depth;
    top = up;
  }
  const PathReach reach =
      ReachOf(list_, depth, adapter.GetNodeType(start) == XMLNodeType::kAttribute);
  if (!reach.any_path) return 0;

  BorrowedTables tables;
  NumberReachable(adapter, start, top, depth, reach, tables->numbers);
  BuildFlatTree(tables->numbers, adapter, tables->flat);
  FlatEvaluator evaluator(adapter, start, *tables);
  // Two paths with the same steps select the same nodes: a union evaluates each only once.
  std::unordered_set<std::vector<int32_t>, SignatureHash> seen_paths;
  for (const auto& path : list_) {
    if (path->First() == nullptr) continue;
    if (list_.size() > 1 && !seen_paths.insert(Signature(*path)).second) continue;
    evaluator.RunPath(*path);
  }
  return evaluator.EmitResults(max_node_count);
}

}  // namespace tolvane::pdom
