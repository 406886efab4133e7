// Node navigation and editing. Every walk over a subtree here is iterative (it follows the
// parent links back up), so a document nested a million deep is handled like a flat one.
#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/format.h"
#include "tokenizer/pdom/dom_types.h"
#include "tokenizer/pdom/xml_document.h"

namespace TOLVANE_NAMESPACE::pdom {

namespace {

// Links pooled nodes into child and attribute lists and builds lookup, editing, copying, tidying
// and selection on top of them. Structural edits go through AppendCustomChild, InsertCustomChild,
// RemoveCustomChild and DeleteCustomChildren, which keep the sibling links, the cached list object
// and the attribute index in step. Names and values are ids in the document's string table, so a
// lookup turns its string into an id once and then compares integers; a negative id means that no
// node can match. Moves run their checks first, then detach the node, then link it. A removed node
// stays with its document, detached, while a deleted one also goes to FreeNode.
constexpr int kChild = 0;
constexpr int kAttr = 1;
constexpr int32_t kEmptyStringId = 0;  // "" is the first string of every cleared table
// How many attributes a by-name search may pass over before FindAttributeById turns to the
// document's attribute index.
constexpr int kAttributeIndexThreshold = 256;

// The result indexes first_ and is compared with kChild and kAttr, so those two constants have to
// agree with the enum's values.
int Index(XMLChildType type) { return static_cast<int>(type); }

bool IsContainer(const XMLNode* node) {
  return node->NodeType() == XMLNodeType::kDocument || node->NodeType() == XMLNodeType::kElement;
}

std::u16string PrefixOf(std::u16string_view name) {
  std::u16string prefix, local;
  text::SplitQualifiedName(name, prefix, local);
  return prefix;
}

}  // namespace

// ---------------------------------------------------------------- list primitives

XMLChildType XMLNode::ListOf(const XMLNode* member) const {
  // Relies on the flag that linking sets and RemoveCustomChild clears, so the answer means
  // something only while the member is linked; a detached attribute would be reported as a child.
  return (member->flags_ & kInAttributeList) ? XMLChildType::kAttribute : XMLChildType::kChild;
}

// Adds at the end without a walk: the first node's prev_ refers to the last node, while the last
// node's next_ is 0. The child must already be detached, because its old links are overwritten
// here without a check; AppendChild and SetAttributeNode see to that for their callers.
void XMLNode::AppendCustomChild(XMLNode* child, XMLChildType type) {
  int t = Index(type);
  // The flag spares a lookup of the list object for the nodes that have none. A list that does
  // exist has to hear of the change, or it would go on answering for the old contents.
  if (flags_ & ListCachedFlag(type)) Owner()->CachedList(this, type)->ExtAdded();
  if (t == kAttr && (flags_ & kAttributeIndexed)) {
    Owner()->temp_attribute_index_.ExtAttributeAdded(child);
  }
  child->parent_ = self_;
  child->next_ = 0;
  if (first_[t] != 0) {
    XMLNode* first = Link(first_[t]);
    // With A and B in the list, A.prev_ is B. Appending C sets B.next_ to C, C.prev_ to B and
    // A.prev_ to C, so the list stays closed backwards and open forwards.
    XMLNode* last = first->Link(first->prev_);
    last->next_ = child->self_;
    child->prev_ = last->self_;
    first->prev_ = child->self_;
  } else {
    // A single node is both first and last, so its prev_ refers to itself.
    first_[t] = child->self_;
    child->prev_ = child->self_;
  }
  child->flags_ = static_cast<uint8_t>((child->flags_ & ~kInAttributeList) | kLinked |
                                       (t == kAttr ? kInAttributeList : 0));
  // Comes last because the namespace check climbs from the child through parent_, which must
  // already be set. It may also add a declaration to this node's own attribute list, which
  // therefore has to be consistent by now.
  if (child->flags_ & kNameSpacePending) ResolvePendingNameSpace(child);
}

// Links a detached child in front of a member of the same list. A null reference is refused here,
// unlike in InsertBefore, where it means append.
void XMLNode::InsertCustomChild(XMLNode* child, XMLNode* before, XMLChildType type) {
  int t = Index(type);
  // A matching parent_ alone is not enough: the dummy node has a parent without being in its
  // lists, and an attribute has the same parent as the children. Hence the tests of kLinked and of
  // the list kind.
  if (before == nullptr || before->Owner() != Owner() || before->parent_ != self_ ||
      !(before->flags_ & kLinked) || ListOf(before) != type) {
    throw XMLDOMException(
        "You can't insert node before a node that is not a child of current node.");
  }
  if (flags_ & ListCachedFlag(type)) Owner()->CachedList(this, type)->ExtInserted();
  if (t == kAttr && (flags_ & kAttributeIndexed)) {
    Owner()->temp_attribute_index_.ExtAttributeInserted();
  }
  child->parent_ = self_;
  child->next_ = before->self_;
  // Before the first, the new node takes over the reference to the last.
  child->prev_ = before->prev_;
  // Inserting X before A in the list A, B: X.prev_ becomes B, the last, first_ becomes X and
  // A.prev_ becomes X. Before B instead, the node at B.prev_, which is A, gets X as its next.
  if (first_[t] == before->self_) {
    first_[t] = child->self_;
  } else {
    Owner()->Ref(before->prev_)->next_ = child->self_;
  }
  before->prev_ = child->self_;
  child->flags_ = static_cast<uint8_t>((child->flags_ & ~kInAttributeList) | kLinked |
                                       (t == kAttr ? kInAttributeList : 0));
}

// Unlinks the child without freeing it; the node keeps its own subtree and can be linked again.
// DeleteSelf builds on this and then frees the node.
void XMLNode::RemoveCustomChild(XMLNode* child, XMLChildType type) {
  int t = Index(type);
  if (child == nullptr || child->Owner() != Owner() || child->parent_ != self_ ||
      !(child->flags_ & kLinked) || ListOf(child) != type) {
    throw XMLDOMException("You can't delete a node that is not a child of current node.");
  }
  if (flags_ & ListCachedFlag(type)) Owner()->CachedList(this, type)->ExtRemoved();
  if (t == kAttr && (flags_ & kAttributeIndexed)) {
    Owner()->temp_attribute_index_.ExtAttributeRemoved();
  }
  XMLDocument* doc = Owner();
  // Must be taken before first_ changes, since the last branch below needs to know whether the
  // child had been the first.
  const bool is_first = first_[t] == child->self_;
  if (is_first) {
    first_[t] = child->next_;
  } else {
    doc->Ref(child->prev_)->next_ = child->next_;
  }
  if (child->next_ != 0) {
    // The new first keeps the reference to the last, a follower the one to its new previous.
    doc->Ref(child->next_)->prev_ = child->prev_;
  } else if (!is_first) {
    // Removing B, the last of A, B, makes A the last, so A.prev_ becomes A itself. When the
    // removed node was the only one, first_ is already 0 and there is no node left to correct.
    doc->Ref(first_[t])->prev_ = child->prev_;
  }
  // Clearing the links and flags is what marks the node as detached: SetAttributeNode tests
  // parent_, and the insert and remove checks test kLinked.
  child->parent_ = 0;
  child->next_ = child->prev_ = 0;
  child->flags_ = static_cast<uint8_t>(child->flags_ & ~(kLinked | kInAttributeList));
}

// Frees the whole list in one pass. The members are not unlinked one by one, since first_ is reset
// at the end and nothing in between follows the links of a freed node.
void XMLNode::DeleteCustomChildren(bool destroy_list, XMLChildType type) {
  int t = Index(type);
  XMLNode* member = Owner()->Ref(first_[t]);
  while (member != nullptr) {
    // Read before FreeNode, after which the member's links can no longer be relied on.
    XMLNode* next = Owner()->Ref(member->next_);
    Owner()->FreeNode(member);
    member = next;
  }
  // With destroy_list the cached list object goes too; without it the object stays usable by
  // whoever holds it and is told that it is now empty.
  if (destroy_list) {
    Owner()->DestroyCachedList(this, type);
  } else if (XMLChildNodeList* list = Owner()->CachedList(this, type)) {
    list->ExtCleared();
  }
  if (t == kAttr && (flags_ & kAttributeIndexed)) {
    Owner()->temp_attribute_index_.Clear();
  }
  first_[t] = 0;
}

void XMLNode::CheckSameDocument(const XMLNode* node) const {
  if (node == nullptr || node->Owner() != Owner()) {
    throw XMLDOMException("You can't insert a node from a different XML document.");
  }
}

// Keeps the tree free of cycles, which the walks that follow parent_ upwards need in order to end.
// For a chain a, b, c, hanging a below c is refused because the climb from c meets a.
void XMLNode::CheckNotAncestor(const XMLNode* new_child) const {
  // The document node holds the whole tree; hanging it below another node would let a
  // later delete of that node free it. A copy of it (CloneNode) is no better as a child: it
  // saves as nothing, so its parent would be written open and closed and load back empty.
  if (new_child == Owner()->Node() || new_child->NodeType() == XMLNodeType::kDocument) {
    throw XMLDOMException("The document node can't be inserted into another node.");
  }
  bool refused = new_child == this;
  // A node without attributes and children can only contain itself.
  if (!refused && (new_child->first_[0] != 0 || new_child->first_[1] != 0)) {
    for (const XMLNode* up = ParentNode(); up != nullptr; up = up->ParentNode()) {
      if (up == new_child) {
        refused = true;
        break;
      }
    }
  }
  if (refused) {
    throw XMLDOMException("You can't insert a node into itself or into one of its descendants.");
  }
}

// Settles a namespace that was noted for a node before it had a parent: now that it is linked, its
// prefix is declared unless a declaration is already in scope. An element p:item with the URI U
// gets xmlns:p set to U on itself, while for an attribute the declaration goes on the element that
// holds it.
void XMLNode::ResolvePendingNameSpace(XMLNode* appended) {
  auto& pending = Owner()->temp_name_space_uris_;
  auto it = pending.find(appended);
  // The flag goes first, so that the early returns below do not leave the node marked as waiting.
  appended->flags_ &= static_cast<uint8_t>(~kNameSpacePending);
  if (it == pending.end()) return;
  // Copied out before the erase, which invalidates the iterator.
  int32_t uri_id = it->second;
  pending.erase(it);
  std::u16string uri = Owner()->GetString(uri_id);
  if (uri.empty()) return;
  XMLNode* declaring;
  if (appended->NodeType() == XMLNodeType::kElement) {
    declaring = appended;
  } else if (appended->NodeType() == XMLNodeType::kAttribute) {
    declaring = appended->ParentNode();
  } else {
    return;
  }
  std::u16string prefix = PrefixOf(appended->NodeName());
  if (!declaring->NameSpaceExists(uri, prefix)) {
    declaring->SetAttribute(text::JoinQualifiedName(kXmlnsPrefix, prefix), uri);
  }
}

// ---------------------------------------------------------------- properties

std::u16string XMLNode::NodeName() const { return Owner()->GetString(name_id_); }

// A declaration keeps its content as attributes, so its value is put together by saving the node
// and cutting off the markup around them.
std::u16string XMLNode::NodeValue() const {
  if (NodeType() == XMLNodeType::kXMLDeclaration) {
    std::u16string xml;
    SaveToXML(xml);
    if (xml.size() <= 8) return std::u16string();
    // Drops the 6 characters of "<?xml " and the 2 of "?>". A declaration saved as <?xml
    // version="1.0"?> has 21 characters, so 13 are kept from position 6: version="1.0". At 8
    // characters or fewer there is nothing between the two parts.
    return xml.substr(6, xml.size() - 8);
  }
  return Owner()->GetString(value_id_);
}

void XMLNode::SetNodeValue(std::u16string_view value) {
  switch (NodeType()) {
    case XMLNodeType::kXMLDeclaration: {
      // The old attributes go before the new value is parsed, so an empty value, or one that does
      // not parse, leaves the declaration without attributes. The cached list object is kept.
      DeleteAttributes(false);
      if (value.empty()) return;
      // The value is a run of attributes, so it is wrapped as an element and read by the ordinary
      // loader: version="1.0" becomes <x version="1.0"/>, whose attributes are then copied over.
      std::u16string xml = u"<x ";
      xml.append(value);
      xml.append(u"/>");
      XMLDocument parsed;
      parsed.LoadFromXML(xml);
      // A failed load deletes what it had built, so a missing root also covers the parse error and
      // the result of LoadFromXML need not be looked at.
      XMLNode* root = parsed.DocumentElement();
      if (root == nullptr) return;
      for (XMLNode* a = root->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
        // The other document has its own string table, so ids can't be carried across; the strings
        // themselves are copied.
        SetAttribute(a->NodeName(), a->NodeValue());
      }
      return;
    }
    case XMLNodeType::kText:
      // Text set later is trimmed as AddTextKnowing trims added text, so both ways give the same
      // content under kTrim. CDATA goes through the default case and is stored untouched.
      if (Owner()->WhiteSpaceHandling() == XMLWhiteSpaceHandling::kTrim) {
        value = TrimControl(value);
      }
      value_id_ = Owner()->strings_.Add(value);
      return;
    default:
      value_id_ = Owner()->strings_.Add(value);
      return;
  }
}

// Visits the descendants in document order without recursion. enter returns whether to go below
// the node; leave runs once for each node the walk did go below, when it climbs back to it, but
// not for the starting node. A node that enter accepts but that has no children gets no leave. The
// callbacks must not change the links of the nodes being walked.
template <typename Enter, typename Leave>
void XMLNode::WalkDescendants(Enter enter, Leave leave) const {
  const XMLNode* node = FirstChild();
  while (node != nullptr) {
    if (enter(node) && node->first_[kChild] != 0) {
      node = node->FirstChild();
      continue;
    }
    while (node->next_ == 0) {
      node = node->ParentNode();
      // Tested before leave and before the sibling step, so that the walk can't run on into the
      // siblings of the node it started from.
      if (node == this) return;
      leave();
    }
    node = node->NextSibling();
  }
}

std::u16string XMLNode::Text() const {
  switch (NodeType()) {
    case XMLNodeType::kText:
    case XMLNodeType::kEntityReference:
    case XMLNodeType::kCData:
      return NodeValue();
    case XMLNodeType::kDocument:
    case XMLNodeType::kElement:
      break;
    default:
      return std::u16string();
  }
  // The texts of the descendants in document order, entering only documents and elements.
  std::u16string out;
  const StringTable& strings = Owner()->strings_;
  WalkDescendants(
      [&](const XMLNode* node) {
        XMLNodeType type = node->NodeType();
        if (type == XMLNodeType::kText || type == XMLNodeType::kEntityReference ||
            type == XMLNodeType::kCData) {
          if (node->value_id_ >= 0) strings.AppendTo(node->value_id_, out);
          return false;
        }
        // Comments, processing instructions and declarations are not containers, so they add
        // nothing and are not entered.
        return IsContainer(node);
      },
      [] {});
  return out;
}

void XMLNode::SetText(std::u16string_view value) {
  switch (NodeType()) {
    case XMLNodeType::kDocument:
    case XMLNodeType::kElement:
      // An empty value leaves the node with no children, because AddText drops an empty text;
      // under some white-space settings a text of nothing but white space goes the same way.
      DeleteChildren(true);
      AddText(value);
      return;
    case XMLNodeType::kText:
    case XMLNodeType::kCData:
      SetNodeValue(value);
      return;
    default:
      throw XMLDOMException("You can't set the text property of this node. Use NodeValue instead.");
  }
}

std::u16string XMLNode::LocalName() const {
  std::u16string prefix, local;
  text::SplitQualifiedName(NodeName(), prefix, local);
  return local;
}

std::u16string XMLNode::NameSpacePrefix() const { return PrefixOf(NodeName()); }

std::u16string XMLNode::NameSpaceURI() const {
  std::u16string uri;
  if (!FindNameSpaceURIByPrefix(NameSpacePrefix(), uri)) uri.clear();
  return uri;
}

XMLChildNodeList* XMLNode::ChildNodes() { return Owner()->ListFor(this, XMLChildType::kChild); }

XMLChildNodeList* XMLNode::AttributeNodes() {
  // Other node types get null here, so a caller that may hold a text or comment has to test the
  // result.
  if (NodeType() != XMLNodeType::kElement && NodeType() != XMLNodeType::kXMLDeclaration) {
    return nullptr;
  }
  return Owner()->ListFor(this, XMLChildType::kAttribute);
}

int32_t XMLNode::AttributeCount() {
  // Uses the list object when there is one but does not create it just to count; otherwise the
  // links are followed, at a cost that grows with the number of attributes.
  if (XMLChildNodeList* list = Owner()->CachedList(this, XMLChildType::kAttribute)) {
    return list->Count();
  }
  int32_t count = 0;
  for (uint32_t r = first_[kAttr]; r != 0; r = Owner()->Ref(r)->next_) ++count;
  return count;
}

// Walks from the start on each call, so looping over indexes costs quadratic time; GetNextChild or
// the sibling links suit a full pass. A negative index and one past the end both throw.
XMLNode* XMLNode::GetCustomChildFromBegin(int32_t index, XMLChildType type) const {
  if (index >= 0) {
    XMLNode* node = FirstCustomChild(type);
    for (int32_t i = 0; node != nullptr; ++i, node = node->NextSibling()) {
      if (i == index) return node;
    }
  }
  throw ListError("List index out of range.");
}

// ---------------------------------------------------------------- walking

bool XMLNode::GetNextChild(XMLNode*& io_child) const {
  // The cursor starts as null and is null again after the last child, so calling on after false
  // starts over. The step reads the links of the current node, so a loop that deletes it must
  // fetch the next one first.
  io_child = io_child == nullptr ? FirstChild() : io_child->NextSibling();
  return io_child != nullptr;
}

bool XMLNode::GetPreviousChild(XMLNode*& io_child) const {
  io_child = io_child == nullptr ? LastChild() : io_child->PreviousSibling();
  return io_child != nullptr;
}

bool XMLNode::GetNextAttribute(XMLNode*& io_attr) const {
  io_attr = io_attr == nullptr ? FirstAttribute() : io_attr->NextSibling();
  return io_attr != nullptr;
}

bool XMLNode::GetPreviousAttribute(XMLNode*& io_attr) const {
  io_attr = io_attr == nullptr ? LastAttribute() : io_attr->PreviousSibling();
  return io_attr != nullptr;
}

bool XMLNode::FindChild(std::u16string_view name, XMLNode*& out_node) const {
  return FindChildById(Owner()->IndexOfString(name), out_node);
}

bool XMLNode::FindChildById(int32_t name_id, XMLNode*& out_node) const {
  // Cleared before the early return, so SelectNode can hand out the pointer without looking at the
  // result.
  out_node = nullptr;
  if (name_id < 0) return false;
  for (XMLNode* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
    // Equal strings share one id within a document, so comparing ids is the whole name test. The
    // node type is not looked at.
    if (child->name_id_ == name_id) {
      out_node = child;
      return true;
    }
  }
  return false;
}

bool XMLNode::GetElementsByTagName(std::u16string_view name,
                                   std::shared_ptr<XMLNodeList>& out_node_list) const {
  int32_t name_id = Owner()->IndexOfString(name);
  std::shared_ptr<XMLNodeList> found;
  if (name_id >= 0) {
    // Looks at direct children, not at the whole subtree. The list is made on the first match, so
    // a search without one allocates no list.
    for (XMLNode* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child->name_id_ != name_id) continue;
      if (!found) found = std::make_shared<XMLResNodeList>();
      found->Add(child);
    }
  }
  // The document's dummy list stands in when nothing matched; the return value tells the two cases
  // apart.
  out_node_list = found ? found : Owner()->DummyNodeList();
  return found != nullptr;
}

// ---------------------------------------------------------------- attributes by name

bool XMLNode::FindAttributeById(int32_t name_id, XMLNode*& out_attr) const {
  // Callers such as GetAttributeNode and SetAttributeNode return this pointer without testing the
  // result, so it has to be null when nothing is found.
  out_attr = nullptr;
  if (first_[kAttr] == 0 || name_id < 0) return false;
  if (flags_ & kAttributeIndexed) {
    return Owner()->temp_attribute_index_.FindAttribute(name_id, out_attr);
  }
  int passed = 0;
  for (XMLNode* a = FirstAttribute(); a != nullptr; a = a->NextSibling()) {
    if (a->name_id_ == name_id) {
      out_attr = a;
      break;
    }
    ++passed;
  }
  // Counts the attributes passed over, whether or not the search succeeded. A match in position
  // 257 has passed 256 and changes nothing; one in position 258 has passed 257 and hands this
  // element to the index. The cast is there because a lookup is const while the index keeps a
  // mutable pointer.
  if (passed > kAttributeIndexThreshold) {
    Owner()->temp_attribute_index_.SetParentElement(const_cast<XMLNode*>(this));
  }
  return out_attr != nullptr;
}

bool XMLNode::FindAttribute(std::u16string_view name, XMLNode*& out_attr) const {
  return FindAttributeById(Owner()->IndexOfString(name), out_attr);
}

bool XMLNode::FindAttribute(std::u16string_view name, std::u16string& out_value) const {
  XMLNode* attr;
  if (FindAttribute(name, attr)) {
    out_value = attr->NodeValue();
    return true;
  }
  out_value.clear();
  return false;
}

bool XMLNode::HasAttribute(std::u16string_view name) const {
  XMLNode* attr;
  return FindAttribute(name, attr);
}

std::u16string XMLNode::GetAttribute(std::u16string_view name) const {
  std::u16string value;
  FindAttribute(name, value);
  return value;
}

std::u16string XMLNode::GetAttributeDef(std::u16string_view name,
                                        std::u16string_view default_value) const {
  std::u16string value;
  if (!FindAttribute(name, value)) value.assign(default_value);
  return value;
}

XMLNode* XMLNode::GetAttributeNode(std::u16string_view name) const {
  XMLNode* attr;
  FindAttribute(name, attr);
  return attr;
}

XMLNode* XMLNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  // Returns this element, not the attribute, so that several calls can be chained; AddAttribute
  // gives the attribute.
  AddAttribute(name, value);
  return this;
}

XMLNode* XMLNode::AddAttribute(std::u16string_view name, std::u16string_view value) {
  // Under kAutoTag this attribute is kept as the element's own setting instead of as a node, and
  // saving writes it out again from there. Callers get null in that case, and lookups by name
  // won't find it.
  if (Owner()->white_space_handling_ == XMLWhiteSpaceHandling::kAutoTag &&
      platform::EqualsIgnoringAsciiCase(name, kXmlSpaceAttr)) {
    SetPreserveWhiteSpace(text::PreserveWhiteSpaceFromText(value));
    return nullptr;
  }
  StringTable& strings = Owner()->strings_;
  // IndexOf does not add the name. A name that is not in the table can't belong to an existing
  // attribute, so the search is skipped for it.
  int32_t name_id = strings.IndexOf(name);
  XMLNode* attr;
  if (name_id >= 0 && FindAttributeById(name_id, attr)) {
    // An existing attribute keeps its node and its place in the list; just the value id changes,
    // so pointers to it stay good.
    attr->value_id_ = strings.Add(value);
    return attr;
  }
  // The value goes into the table before the name, as with every created node.
  int32_t value_id = strings.Add(value);
  if (name_id < 0) name_id = strings.Add(name);
  attr = Owner()->CreateNode(XMLNodeType::kAttribute, name_id, value_id);
  AppendCustomChild(attr, XMLChildType::kAttribute);
  return attr;
}

// An attribute among the children would be written in the middle of content, a child
// among the attributes as an attribute named like it.
void XMLNode::CheckListKind(const XMLNode* node, XMLChildType list) {
  const bool attribute = node->NodeType() == XMLNodeType::kAttribute;
  if (list == XMLChildType::kAttribute && !attribute) {
    throw XMLDOMException("Only an attribute node can be set as an attribute.");
  }
  if (list == XMLChildType::kChild && attribute) {
    throw XMLDOMException("An attribute node can't be inserted as a child.");
  }
}

XMLNode* XMLNode::SetAttributeNode(XMLNode* attr) {
  if (attr == nullptr || attr->Owner() != Owner()) {
    throw XMLDOMException("You can't append a node from a different XML document.");
  }
  if (attr->parent_ != 0) throw XMLDOMException("Parent node must be nil.");
  // A detached node may still hold this element in its subtree; hanging it here would
  // close a cycle that every walk up the parents would follow for ever.
  CheckNotAncestor(attr);
  CheckListKind(attr, XMLChildType::kAttribute);
  XMLNode* old;
  // The replaced attribute is detached but not freed, and is returned to the caller, who may
  // insert it elsewhere or delete it. The new one goes to the end of the list, not to the old
  // one's place.
  if (FindAttributeById(attr->name_id_, old)) RemoveCustomChild(old, XMLChildType::kAttribute);
  AppendCustomChild(attr, XMLChildType::kAttribute);
  return old;
}

XMLNode* XMLNode::RemoveAttribute(XMLNode* old_attribute) {
  // The attribute is handed back detached and still belongs to the document; DeleteAttribute is
  // the call that frees it.
  RemoveCustomChild(old_attribute, XMLChildType::kAttribute);
  return old_attribute;
}

void XMLNode::DeleteAttribute(XMLNode* attr) {
  if (attr != nullptr) attr->DeleteSelf();
}

void XMLNode::DeleteAttribute(std::u16string_view name) {
  XMLNode* attr;
  if (FindAttribute(name, attr)) attr->DeleteSelf();
}

void XMLNode::DeleteAttributes(bool destroy_list) {
  DeleteCustomChildren(destroy_list, XMLChildType::kAttribute);
}

// ---------------------------------------------------------------- namespaces

bool XMLNode::NameSpaceExists(std::u16string_view uri, std::u16string_view prefix) const {
  // Both strings are looked up once before the climb. If the table lacks either, no declaration
  // can hold it and the answer is known without touching the tree.
  int32_t uri_id = Owner()->IndexOfString(uri);
  if (uri_id < 0) return false;
  int32_t name_id = Owner()->IndexOfString(text::JoinQualifiedName(kXmlnsPrefix, prefix));
  if (name_id < 0) return false;
  for (const XMLNode* n = this; n != nullptr; n = n->ParentNode()) {
    // Starting from an attribute or a text works too: the node itself is passed over and the
    // search goes on with its parent.
    if (n->NodeType() != XMLNodeType::kElement) continue;
    XMLNode* attr;
    if (n->FindAttributeById(name_id, attr) && attr->value_id_ == uri_id) return true;
  }
  return false;
}

bool XMLNode::FindNameSpaceURIByPrefix(std::u16string_view prefix, std::u16string& out_uri) const {
  out_uri.clear();
  int32_t name_id = Owner()->IndexOfString(text::JoinQualifiedName(kXmlnsPrefix, prefix));
  if (name_id < 0) return false;
  for (const XMLNode* n = this; n != nullptr; n = n->ParentNode()) {
    if (n->NodeType() != XMLNodeType::kElement) continue;
    XMLNode* attr;
    // The nearest declaration wins and ends the climb, as XML namespace scoping requires, so an
    // inner declaration of a prefix hides an outer one.
    if (n->FindAttributeById(name_id, attr)) {
      out_uri = attr->NodeValue();
      return true;
    }
  }
  return false;
}

bool XMLNode::FindNameSpacePrefixesByURI(std::u16string_view uri,
                                         std::vector<std::u16string>& prefixes) const {
  prefixes.clear();
  int32_t uri_id = Owner()->IndexOfString(uri);
  if (uri_id < 0) return false;
  for (const XMLNode* n = this; n != nullptr; n = n->ParentNode()) {
    if (n->NodeType() != XMLNodeType::kElement) continue;
    for (XMLNode* a = n->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      if (a->value_id_ != uri_id) continue;
      std::u16string name = a->NodeName(), prefix;
      // A declaration without a prefix sets the default namespace and is reported as the empty
      // prefix.
      if (name == kXmlnsPrefix) {
        prefix.clear();
      } else if (!text::LocalNameForPrefix(name, kXmlnsPrefix, prefix)) {
        continue;
      }
      // Keeps the result sorted and free of duplicates while it grows. Declarations of the same
      // URI for b, a, the default and again a give "", a, b.
      auto at = std::lower_bound(prefixes.begin(), prefixes.end(), prefix);
      if (at == prefixes.end() || *at != prefix) prefixes.insert(at, prefix);
    }
  }
  return !prefixes.empty();
}

void XMLNode::CandidateNameIds(std::u16string_view uri, std::u16string_view local_name,
                               std::vector<int32_t>& ids) const {
  // Turns a URI and a local name into the ids of the qualified names that can stand for them here,
  // so that callers compare ids alone. With xmlns:p and the default namespace both bound to U, the
  // local name item gives the ids of p:item and item. Declarations on this node and its ancestors
  // are considered, nearest element first.
  ids.clear();
  int32_t uri_id = Owner()->IndexOfString(uri);
  if (uri_id < 0) return;
  for (const XMLNode* n = this; n != nullptr; n = n->ParentNode()) {
    if (n->NodeType() != XMLNodeType::kElement) continue;
    for (XMLNode* a = n->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      if (a->value_id_ != uri_id) continue;
      std::u16string name = a->NodeName(), prefix;
      int32_t candidate;
      if (name == kXmlnsPrefix) {
        candidate = Owner()->IndexOfString(local_name);
      } else if (text::LocalNameForPrefix(name, kXmlnsPrefix, prefix)) {
        candidate = Owner()->IndexOfString(text::JoinQualifiedName(prefix, local_name));
      } else {
        continue;
      }
      // A qualified name that is not in the table is used by no node, so it is left out; a prefix
      // declared again further up adds its name once.
      if (candidate >= 0 && std::find(ids.begin(), ids.end(), candidate) == ids.end()) {
        ids.push_back(candidate);
      }
    }
  }
}

bool XMLNode::FindAttributeNS(std::u16string_view uri, std::u16string_view local_name,
                              XMLNode*& out_attr) const {
  std::vector<int32_t> ids;
  CandidateNameIds(uri, local_name, ids);
  // The ids come nearest declaration first, so when several prefixes fit, the attribute found
  // through the nearest one is taken.
  for (int32_t id : ids) {
    if (FindAttributeById(id, out_attr)) return true;
  }
  out_attr = nullptr;
  return false;
}

bool XMLNode::FindAttributeNS(std::u16string_view uri, std::u16string_view local_name,
                              std::u16string& out_value) const {
  XMLNode* attr;
  if (FindAttributeNS(uri, local_name, attr)) {
    out_value = attr->NodeValue();
    return true;
  }
  out_value.clear();
  return false;
}

bool XMLNode::HasAttributeNS(std::u16string_view uri, std::u16string_view local_name) const {
  XMLNode* attr;
  return FindAttributeNS(uri, local_name, attr);
}

std::u16string XMLNode::GetAttributeNS(std::u16string_view uri,
                                       std::u16string_view local_name) const {
  std::u16string value;
  FindAttributeNS(uri, local_name, value);
  return value;
}

std::u16string XMLNode::GetAttributeNSDef(std::u16string_view uri, std::u16string_view local_name,
                                          std::u16string_view default_value) const {
  std::u16string value;
  if (!FindAttributeNS(uri, local_name, value)) value.assign(default_value);
  return value;
}

void XMLNode::DeleteAttributeNS(std::u16string_view uri, std::u16string_view local_name) {
  XMLNode* attr;
  if (FindAttributeNS(uri, local_name, attr)) attr->DeleteSelf();
}

XMLNode* XMLNode::SetAttributeNS(std::u16string_view uri, std::u16string_view qualified_name,
                                 std::u16string_view value) {
  SetAttribute(qualified_name, value);
  std::u16string prefix = PrefixOf(qualified_name);
  // Checked after the attribute is set. Setting p:id with the URI U adds xmlns:p to this element
  // unless this element or an ancestor already binds p to U.
  if (!NameSpaceExists(uri, prefix)) {
    SetAttribute(text::JoinQualifiedName(kXmlnsPrefix, prefix), uri);
  }
  return this;
}

bool XMLNode::GetElementsByTagNameNS(std::u16string_view uri, std::u16string_view local_name,
                                     std::shared_ptr<XMLNodeList>& out_node_list) const {
  std::vector<int32_t> ids;
  CandidateNameIds(uri, local_name, ids);
  std::shared_ptr<XMLNodeList> found;
  if (!ids.empty()) {
    for (XMLNode* child = FirstChild(); child != nullptr; child = child->NextSibling()) {
      // Accepts a child whose name matches any of the candidate ids, so children written with
      // different prefixes for the same URI end up in one list, in document order.
      if (std::find(ids.begin(), ids.end(), child->name_id_) == ids.end()) continue;
      if (!found) found = std::make_shared<XMLResNodeList>();
      found->Add(child);
    }
  }
  out_node_list = found ? found : Owner()->DummyNodeList();
  return found != nullptr;
}

// ---------------------------------------------------------------- adding and inserting

bool XMLNode::PreservesWhiteSpace() const {
  for (const XMLNode* n = this; n != nullptr; n = n->ParentNode()) {
    // The nearest node with a setting of its own decides and kInherit passes the question to the
    // parent. With no setting up to the top, white space is not preserved.
    switch (n->PreserveWhiteSpace()) {
      case XMLPreserveWhiteSpace::kPreserve:
        return true;
      case XMLPreserveWhiteSpace::kDefault:
        return false;
      case XMLPreserveWhiteSpace::kInherit:
        break;
    }
  }
  return false;
}

XMLNode* XMLNode::AddChild(std::u16string_view element_name) {
  XMLDocument* const doc = Owner();
  XMLNode* node =
      doc->CreateNode(XMLNodeType::kElement, doc->strings_.Add(element_name), kEmptyStringId);
  // The node is linked without the ancestor checks of AppendChild, since a node created just now
  // has neither parent nor descendants.
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

// -1 means that the preserve setting is not known, so it is looked up from the ancestors when it
// is needed.
XMLNode* XMLNode::AddText(std::u16string_view text) { return AddTextKnowing(text, -1); }

// Applies the document's white-space handling and returns null when that leaves nothing to add;
// the loader relies on the null to tell a dropped text from an added one. preserves is 1 or 0 when
// the caller already knows the setting for this node, which saves the climb that
// PreservesWhiteSpace would make for each text.
XMLNode* XMLNode::AddTextKnowing(std::u16string_view text, int preserves) {
  XMLWhiteSpaceHandling handling = Owner()->white_space_handling_;
  if (handling == XMLWhiteSpaceHandling::kPreserveInTextOnly && text::IsAllWhiteSpace(text)) {
    return nullptr;
  }
  if (handling == XMLWhiteSpaceHandling::kTrim) {
    text = TrimControl(text);
  } else if (handling == XMLWhiteSpaceHandling::kAutoTag) {
    // The two cases go opposite ways. While loading, the element's setting decides about the text,
    // which is trimmed unless white space is preserved. Outside a load the text decides about the
    // setting: one with extra white space marks this element as preserving, so that loading the
    // saved document keeps that white space.
    if (Owner()->loading_) {
      if (!(preserves < 0 ? PreservesWhiteSpace() : preserves == 1)) text = TrimControl(text);
    } else if (!text.empty() && !PreservesWhiteSpace() && text::HasExtraWhiteSpace(text)) {
      SetPreserveWhiteSpace(XMLPreserveWhiteSpace::kPreserve);
    }
  }
  // Tested after the trimming, which may have left nothing of a text that was not empty.
  if (text.empty()) return nullptr;
  XMLDocument* const doc = Owner();
  XMLNode* node = doc->CreateNode(XMLNodeType::kText, kEmptyStringId, doc->strings_.Add(text));
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddCDATASection(std::u16string_view text) {
  XMLNode* node = Owner()->CreateCDATASection(text);
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddComment(std::u16string_view text) {
  XMLNode* node = Owner()->CreateComment(text);
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddDocType(std::u16string_view doc_type_raw_text) {
  XMLNode* node = Owner()->CreateDocType(doc_type_raw_text);
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddProcessingInstruction(std::u16string_view target,
                                           std::u16string_view content) {
  XMLNode* node = Owner()->CreateProcessingInstruction(target, content);
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddXMLDeclaration() {
  XMLNode* node = Owner()->CreateXMLDeclaration();
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::AddEntityReference(std::u16string_view entity_name) {
  XMLNode* node = Owner()->CreateEntityReference(entity_name);
  AppendCustomChild(node, XMLChildType::kChild);
  return node;
}

XMLNode* XMLNode::InsertCreated(XMLNode* created, XMLNode* before) {
  // The reference node must be a linked child of this node; the Insert functions below throw for
  // null instead of appending.
  InsertCustomChild(created, before, XMLChildType::kChild);
  return created;
}

XMLNode* XMLNode::InsertChild(std::u16string_view element_name, XMLNode* before) {
  return InsertCreated(Owner()->CreateElement(element_name), before);
}

XMLNode* XMLNode::InsertText(std::u16string_view text, XMLNode* before) {
  return InsertCreated(Owner()->CreateTextNode(text), before);
}

XMLNode* XMLNode::InsertCDATASection(std::u16string_view text, XMLNode* before) {
  return InsertCreated(Owner()->CreateCDATASection(text), before);
}

XMLNode* XMLNode::InsertComment(std::u16string_view text, XMLNode* before) {
  return InsertCreated(Owner()->CreateComment(text), before);
}

XMLNode* XMLNode::InsertDocType(std::u16string_view doc_type_raw_text, XMLNode* before) {
  return InsertCreated(Owner()->CreateDocType(doc_type_raw_text), before);
}

XMLNode* XMLNode::InsertProcessingInstruction(std::u16string_view target,
                                              std::u16string_view content, XMLNode* before) {
  return InsertCreated(Owner()->CreateProcessingInstruction(target, content), before);
}

XMLNode* XMLNode::InsertEntityReference(std::u16string_view entity_name, XMLNode* before) {
  return InsertCreated(Owner()->CreateEntityReference(entity_name), before);
}

XMLNode* XMLNode::InsertXMLDeclaration(XMLNode* before) {
  return InsertCreated(
      Owner()->CreateNode(XMLNodeType::kXMLDeclaration, kEmptyStringId, kEmptyStringId), before);
}

XMLNode* XMLNode::InsertAttribute(std::u16string_view name, std::u16string_view value,
                                  XMLNode* before_attribute) {
  if (Owner()->white_space_handling_ == XMLWhiteSpaceHandling::kAutoTag &&
      platform::EqualsIgnoringAsciiCase(name, kXmlSpaceAttr)) {
    SetPreserveWhiteSpace(text::PreserveWhiteSpaceFromText(value));
    return nullptr;
  }
  // The reference is checked before the attribute of the same name goes, so that a
  // refused insert leaves the list as it was; when the reference is that attribute, the
  // new one takes its place.
  if (before_attribute == nullptr || before_attribute->Owner() != Owner() ||
      before_attribute->parent_ != self_ || !(before_attribute->flags_ & kLinked) ||
      ListOf(before_attribute) != XMLChildType::kAttribute) {
    throw XMLDOMException(
        "You can't insert node before a node that is not a child of current node.");
  }
  XMLNode* old;
  if (FindAttribute(name, old)) {
    // The old attribute is freed on the next line, so its follower is read first. Inserting b
    // before b in a, b, c gives a, new b, c; if b was the last, the reference becomes null and the
    // new attribute is appended.
    if (old == before_attribute) before_attribute = old->NextSibling();
    old->DeleteSelf();
  }
  XMLNode* attr = Owner()->CreateAttribute(name, value);
  if (before_attribute == nullptr) {
    AppendCustomChild(attr, XMLChildType::kAttribute);
  } else {
    InsertCustomChild(attr, before_attribute, XMLChildType::kAttribute);
  }
  return attr;
}

XMLNode* XMLNode::InsertAttribute(std::u16string_view name, std::u16string_view value,
                                  std::u16string_view before_attribute_name) {
  XMLNode* before;
  // Without an attribute of the reference name this falls back to AddAttribute, which appends, or
  // changes the value in place when the name already exists.
  if (FindAttribute(before_attribute_name, before)) return InsertAttribute(name, value, before);
  return AddAttribute(name, value);
}

// ---------------------------------------------------------------- moving

XMLNode* XMLNode::AppendChild(XMLNode* new_child) {
  CheckSameDocument(new_child);
  CheckNotAncestor(new_child);
  CheckListKind(new_child, XMLChildType::kChild);
  // Detaching first also covers a node that is already a child of this one: it leaves its place
  // and comes back at the end.
  new_child->RemoveSelfFromParent();
  AppendCustomChild(new_child, XMLChildType::kChild);
  return new_child;
}

// All checks run before the node leaves its old place, so a refused move changes nothing.
XMLNode* XMLNode::InsertBefore(XMLNode* new_child, XMLNode* ref_child) {
  CheckSameDocument(new_child);
  if (new_child == ref_child) {
    throw XMLDOMException("Node to insert and reference node can't be equal.");
  }
  if (ref_child == nullptr) return AppendChild(new_child);
  if (ref_child->Owner() != Owner() || ref_child->parent_ != self_ ||
      !(ref_child->flags_ & kLinked) || ListOf(ref_child) != XMLChildType::kChild) {
    throw XMLDOMException(
        "You can't insert node before a node that is not a child of current node.");
  }
  CheckNotAncestor(new_child);
  CheckListKind(new_child, XMLChildType::kChild);
  // ref_child stays a valid reference after this, because it is a different node and its own place
  // in this list is not given up.
  new_child->RemoveSelfFromParent();
  InsertCustomChild(new_child, ref_child, XMLChildType::kChild);
  return new_child;
}

XMLNode* XMLNode::ReplaceChild(XMLNode* new_child, XMLNode* old_child) {
  CheckSameDocument(new_child);
  if (old_child == nullptr || old_child->Owner() != Owner() || old_child->parent_ == 0 ||
      !(old_child->flags_ & kLinked)) {
    throw XMLDOMException("You can't replace a node that is not in a list of a parent node.");
  }
  if (new_child == old_child) return old_child;
  // The work is done on the old node's real parent and in the list it is in, so an attribute can
  // be replaced by an attribute as well as a child by a child.
  XMLNode* parent = old_child->ParentNode();
  XMLChildType list = ListOf(old_child);
  parent->CheckNotAncestor(new_child);
  CheckListKind(new_child, list);
  new_child->RemoveSelfFromParent();
  // Inserted before the old node is removed, so that the old node itself marks the place. It is
  // then detached and returned, not freed.
  parent->InsertCustomChild(new_child, old_child, list);
  parent->RemoveCustomChild(old_child, list);
  return old_child;
}

XMLNode* XMLNode::RemoveChild(XMLNode* old_child) {
  RemoveCustomChild(old_child, XMLChildType::kChild);
  return old_child;
}

void XMLNode::RemoveSelfFromParent() {
  XMLNode* parent = ParentNode();
  if (parent == nullptr) return;
  if (!(flags_ & kLinked)) {
    parent_ = 0;  // the dummy node: a parent, but in none of its lists
    return;
  }
  parent->RemoveCustomChild(this, ListOf(this));
}

// ---------------------------------------------------------------- deleting

void XMLNode::DeleteSelf() {
  // FreeNode leaves -1 as the name id, which makes a second delete of such a node do nothing.
  if (name_id_ == -1) return;  // already in the free set
  if (this == Owner()->Node()) {
    throw XMLDOMException("The document node can't be deleted; clear the document instead.");
  }
  // Must come before FreeNode: the parent's list would otherwise still lead to the freed node, and
  // removal needs the node's links intact.
  RemoveSelfFromParent();
  Owner()->FreeNode(this);
}

void XMLNode::DeleteChild(XMLNode* child) {
  if (child != nullptr) child->DeleteSelf();
}

void XMLNode::DeleteChildren(bool destroy_list) {
  DeleteCustomChildren(destroy_list, XMLChildType::kChild);
}

// ---------------------------------------------------------------- copying and tidying

XMLNode* XMLNode::CloneNode(bool deep) const {
  XMLDocument* doc = Owner();
  // The copy stays in the same document, so it can share the name and value ids and no string is
  // copied. Attributes are copied for a shallow clone too. The new node has no parent until the
  // caller links it.
  auto clone_one = [doc](const XMLNode* source) {
    XMLNode* copy = doc->CreateNode(source->NodeType(), source->name_id_, source->value_id_);
    copy->SetPreserveWhiteSpace(source->PreserveWhiteSpace());
    for (XMLNode* a = source->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
      XMLNode* attr = doc->CreateNode(a->NodeType(), a->name_id_, a->value_id_);
      attr->SetPreserveWhiteSpace(a->PreserveWhiteSpace());
      copy->AppendCustomChild(attr, XMLChildType::kAttribute);
    }
    return copy;
  };
  XMLNode* root = clone_one(this);
  if (!deep) return root;
  // copy_parent is the copy of the parent of the source node the walk stands on.
  XMLNode* copy_parent = root;
  WalkDescendants(
      [&](const XMLNode* source) {
        XMLNode* copy = clone_one(source);
        copy_parent->AppendCustomChild(copy, XMLChildType::kChild);
        // Returns true just when there are children, so that each move of copy_parent down is
        // matched by one leave. For a holding b and d, with c in b: copying b moves down to b's
        // copy, c is added there, leave moves back to a's copy and d is added to that.
        if (source->first_[kChild] == 0) return false;
        copy_parent = copy;
        return true;
      },
      [&] { copy_parent = copy_parent->ParentNode(); });
  return root;
}

// One parent's list: trimmed texts, empty ones deleted, neighbours that are texts joined.
// The text of a run of joined nodes is built once, not once per joined node.
void XMLNode::NormalizeOwnChildren() {
  // kept is the last node that stays in the list; joined holds the text of the current run until
  // finish_join writes it to kept. Texts a and b before an element become ab. A text that trims to
  // nothing is deleted without ending the run, while any other kind of node, a comment too, ends
  // it.
  XMLNode* kept = nullptr;
  std::u16string joined;
  bool joining = false;
  auto finish_join = [&]() {
    if (joining) kept->SetText(joined);
    joining = false;
  };
  XMLNode* child = FirstChild();
  while (child != nullptr) {
    // Read before the child is handled, because the child may be deleted below.
    XMLNode* next = child->NextSibling();
    if (child->NodeType() == XMLNodeType::kText) {
      // trimmed is a view into this string, so the copy has to live until SetText or append has
      // used it.
      std::u16string value = child->Text();
      std::u16string_view trimmed = TrimControl(value);
      if (trimmed.empty()) {
        child->DeleteSelf();
      } else if (kept != nullptr && kept->NodeType() == XMLNodeType::kText) {
        if (!joining) {
          joined = kept->Text();
          joining = true;
        }
        joined.append(trimmed);
        child->DeleteSelf();
      } else {
        finish_join();
        child->SetText(trimmed);
        kept = child;
      }
    } else {
      // Has to run before kept moves on, since it writes the joined text into the node that kept
      // still names.
      finish_join();
      kept = child;
    }
    child = next;
  }
  // A run that reaches the end of the list has no following node to finish it.
  finish_join();
}

void XMLNode::Normalize() {
  XMLNode* node = this;
  for (;;) {
    // A node's list is tidied before the walk goes below it, as texts in it may be deleted; the
    // first child is read afresh afterwards. The later steps then meet just nodes that have
    // stayed.
    if (node == this || IsContainer(node)) node->NormalizeOwnChildren();
    if ((node == this || IsContainer(node)) && node->first_[kChild] != 0) {
      node = node->FirstChild();
      continue;
    }
    // Reached when the starting node has no children left; without it the walk would go on to that
    // node's siblings.
    if (node == this) return;
    while (node->next_ == 0) {
      node = node->ParentNode();
      if (node == this) return;
    }
    node = node->NextSibling();
  }
}

// ---------------------------------------------------------------- selection

namespace {

// A path that is only a name (or "@" and a name) is looked up directly.
bool IsSimplePath(std::u16string_view path) {
  // "item" and "@id" are simple; "a/b", "." and "item[1]" are not. A name that contains a dot
  // takes the longer way through SelectNodes as well.
  if (!path.empty() && path[0] == u'@') path.remove_prefix(1);
  return path.find_first_of(u"./[") == std::u16string_view::npos;
}

}  // namespace

bool XMLNode::SelectNode(std::u16string_view xpath, XMLNode*& out_node) {
  out_node = nullptr;
  // Besides refusing an empty path, this is what makes reading the first character below valid.
  if (xpath.empty()) throw XMLDOMException("XPath cannot be empty.");
  if (IsSimplePath(xpath)) {
    if (xpath[0] == u'@') return FindAttribute(xpath.substr(1), out_node);
    return FindChild(xpath, out_node);
  }
  std::shared_ptr<XMLNodeList> list;
  // One node is enough here, so the limit of 1 is passed on.
  if (SelectNodes(xpath, list, 1)) out_node = list->GetFirst();
  return out_node != nullptr;
}

XMLNode* XMLNode::SelectNode(std::u16string_view xpath) {
  XMLNode* node;
  SelectNode(xpath, node);
  return node;
}

XMLNode* XMLNode::SelectNodeDummy(std::u16string_view xpath) {
  XMLNode* node;
  if (SelectNode(xpath, node)) return node;
  // A failed search gives the document's dummy node instead of null, so the caller can go on using
  // the result; compare with DummyNode to learn whether something was found.
  return Owner()->DummyNode();
}

XMLNode* XMLNode::SelectNodeCreate(std::u16string_view node_name) {
  if (node_name.empty()) throw XMLDOMException("Node name cannot be empty.");
  XMLNode* node;
  if (SelectNode(node_name, node)) return node;
  // The argument becomes the name of the new node as it stands, so it should be a plain name, or
  // "@" and a name, and not a longer path. A new attribute starts with an empty value.
  if (node_name[0] == u'@') return AddAttribute(node_name.substr(1), u"");
  return AddChild(node_name);
}

std::shared_ptr<XMLNodeList> XMLNode::SelectNodes(std::u16string_view xpath,
                                                  int32_t max_node_count) {
  std::shared_ptr<XMLNodeList> list;
  SelectNodes(xpath, list, max_node_count);
  return list;
}

}  // namespace tolvane::pdom
