/*
 * Gives access by index, search and editing over XML nodes in two list forms, and a lookup from
 * attribute name ids to attributes. The child list keeps no nodes of its own: it walks the
 * parent's sibling chain and remembers a count and the last position fetched, so that repeated
 * access by index stays short. Its deletions act on the nodes themselves, while the result list
 * holds bare pointers and its deletions only drop entries. The attribute index serves one element
 * at a time and has to be bound through SetParentElement before its lookups describe that element.
 */
#include "tokenizer/pdom/node_lists.h"

#include <cstdlib>

#include "tokenizer/pdom/xml_document.h"

namespace TOLVANE_NAMESPACE::pdom {

// ---------------------------------------------------------------- child node list

bool XMLChildNodeListEnumerator::MoveNext() {
  // A null current_ means "before the first node", so a call made after the end was reached starts
  // over at the first node.
  current_ = current_ == nullptr ? list_->GetFirst() : current_->NextSibling();
  return current_ != nullptr;
}

XMLChildNodeList::XMLChildNodeList(XMLNode* parent, XMLChildType child_type)
    : parent_(parent), child_type_(child_type) {
  Count();
}

int32_t XMLChildNodeList::Count() {
  // A negative temp_count_ means "not counted"; any other value is returned without a walk, so
  // code that changes the sibling chain has to adjust or reset it.
  if (temp_count_ < 0) {
    int32_t count = 0;
    for (XMLNode* n = GetFirst(); n != nullptr; n = n->NextSibling()) ++count;
    temp_count_ = count;
  }
  return temp_count_;
}

// Walks from whichever is nearest: the last node fetched, the front or the back. With 100 nodes
// and index 50 fetched last, index 52 takes two steps from there, index 3 four GetNext calls from
// the front, and index 98 two GetPrevious calls from the back.
XMLNode* XMLChildNodeList::Get(int32_t index) {
  if (index < 0) throw ListError("List index out of range.");
  int32_t count = Count();
  XMLNode* node = nullptr;
  if (last_get_node_index_ >= 0 && last_get_node_ != nullptr) {
    int32_t distance = std::abs(index - last_get_node_index_);
    // The remembered node is used only if it is no farther away than either end. An index at or
    // past count normally fails this test and is refused further down.
    if (distance <= index && distance <= count - index) {
      node = last_get_node_;
      bool forward = index > last_get_node_index_;
      for (int32_t i = 0; i < distance && node != nullptr; ++i) {
        node = forward ? node->NextSibling() : node->PreviousSibling();
      }
    }
  }
  if (node == nullptr) {
    if (index < count / 2) {
      for (int32_t i = 0; i <= index; ++i) {
        if (!GetNext(node)) throw ListError("List index out of range.");
      }
    } else {
      // For index >= count this loop does not run at all, so node stays null and the check below
      // it throws.
      for (int32_t i = 0; i < count - index; ++i) {
        if (!GetPrevious(node)) throw ListError("List index out of range.");
      }
    }
  }
  if (node == nullptr) throw ListError("List index out of range.");
  last_get_node_index_ = index;
  last_get_node_ = node;
  return node;
}

XMLNode* XMLChildNodeList::GetFirst() const { return parent_->FirstCustomChild(child_type_); }

XMLNode* XMLChildNodeList::GetLast() const { return parent_->LastCustomChild(child_type_); }

// Null asks for the first node, and null comes back with false at the end; passing that null in
// again restarts the walk.
bool XMLChildNodeList::GetNext(XMLNode*& io_node) const {
  io_node = io_node == nullptr ? GetFirst() : io_node->NextSibling();
  return io_node != nullptr;
}

bool XMLChildNodeList::GetPrevious(XMLNode*& io_node) const {
  io_node = io_node == nullptr ? GetLast() : io_node->PreviousSibling();
  return io_node != nullptr;
}

int32_t XMLChildNodeList::IndexOf(const XMLNode* node) const {
  int32_t i = 0;
  for (XMLNode* n = GetFirst(); n != nullptr; n = n->NextSibling(), ++i) {
    if (n == node) return i;
  }
  return -1;
}

XMLNode* XMLChildNodeList::FindNode(std::u16string_view name) const {
  XMLNode* node;
  FindNode(name, node);
  return node;
}

bool XMLChildNodeList::FindNode(std::u16string_view name, XMLNode*& out_node) const {
  if (child_type_ == XMLChildType::kChild) return parent_->FindChild(name, out_node);
  return parent_->FindAttribute(name, out_node);
}

// A node that still hangs elsewhere is taken from there first, as AppendChild does, so
// that it is never linked into two lists; a node of another document is refused.
int32_t XMLChildNodeList::Add(XMLNode* node) {
  AddNode(node);
  return Count() - 1;
}

XMLNode* XMLChildNodeList::AddNode(XMLNode* node) {
  // The checks run before the node is unlinked, so one that is refused stays where it was.
  parent_->CheckSameDocument(node);
  parent_->CheckNotAncestor(node);
  XMLNode::CheckListKind(node, child_type_);
  node->RemoveSelfFromParent();
  parent_->AppendCustomChild(node, child_type_);
  return node;
}

void XMLChildNodeList::Insert(int32_t index, XMLNode* node) {
  // Resolved while node is still in its old place, so index counts positions before the move. Get
  // throws for index == Count(), so this cannot append; Add does that.
  XMLNode* before = Get(index);
  parent_->CheckSameDocument(node);
  // Unlinking node would also take away the position to insert at, and it already stands there.
  if (node == before) return;
  parent_->CheckNotAncestor(node);
  XMLNode::CheckListKind(node, child_type_);
  node->RemoveSelfFromParent();
  parent_->InsertCustomChild(node, before, child_type_);
}

void XMLChildNodeList::Delete(int32_t index) { Get(index)->DeleteSelf(); }

void XMLChildNodeList::Delete(XMLNode* node) {
  if (node != nullptr) node->DeleteSelf();
}

void XMLChildNodeList::Delete(std::u16string_view name) {
  XMLNode* node;
  if (FindNode(name, node)) node->DeleteSelf();
}

// Deletes the node as well as unlinking it, so the caller must not use it after a result of 0 or
// more. A node not in this list is left alone and gives -1.
int32_t XMLChildNodeList::Remove(XMLNode* node) {
  int32_t index = IndexOf(node);
  if (index >= 0) node->DeleteSelf();
  return index;
}

// Only unlinks: the detached node is handed back through out_node, still alive.
bool XMLChildNodeList::Remove(std::u16string_view name, XMLNode*& out_node) {
  if (!FindNode(name, out_node)) return false;
  out_node->RemoveSelfFromParent();
  return true;
}

void XMLChildNodeList::Clear() {
  if (child_type_ == XMLChildType::kChild) {
    parent_->DeleteChildren(false);
  } else {
    parent_->DeleteAttributes(false);
  }
}

// ---------------------------------------------------------------- result list

bool XMLNodeList::Enumerator::MoveNext() {
  // On the last entry the index stays put, so GetCurrent still gives that entry after false is
  // returned.
  if (index_ < list_->Count() - 1) {
    ++index_;
    return true;
  }
  return false;
}

XMLNode* XMLNodeList::Enumerator::GetCurrent() const { return list_->Get(index_); }

int32_t XMLResNodeList::Add(XMLNode* node) {
  list_.push_back(node);
  return Count() - 1;
}

XMLNode* XMLResNodeList::AddNode(XMLNode* node) {
  list_.push_back(node);
  return node;
}

void XMLResNodeList::Clear() {
  list_.clear();
  iterator_current_ = 0;
}

void XMLResNodeList::Delete(XMLNode* node) { Delete(IndexOf(node)); }

void XMLResNodeList::Delete(std::u16string_view name) { Delete(IndexOf(name)); }

// Indexes out of range are ignored, which lets the overloads above pass on the -1 of a failed
// search.
void XMLResNodeList::Delete(int32_t index) {
  if (index >= 0 && index < Count()) list_.erase(list_.begin() + index);
}

XMLNode* XMLResNodeList::Get(int32_t index) const {
  if (index < 0 || index >= Count()) throw ListError("List index out of range.");
  return list_[static_cast<size_t>(index)];
}

XMLNode* XMLResNodeList::FindNode(std::u16string_view name) const {
  XMLNode* node;
  IndexOf(name, node);
  return node;
}

int32_t XMLResNodeList::IndexOf(const XMLNode* node) const {
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i] == node) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t XMLResNodeList::IndexOf(std::u16string_view name) const {
  XMLNode* node;
  return IndexOf(name, node);
}

int32_t XMLResNodeList::IndexOf(std::u16string_view name, XMLNode*& out_node) const {
  // Set ahead of the early returns, because FindNode returns this variable without looking at the
  // result.
  out_node = nullptr;
  if (list_.empty()) return -1;
  // Names are compared as ids from the first node's document, so the entries must share that
  // document. A name without an id there cannot match.
  int32_t name_id = list_.front()->OwnerDocument()->IndexOfString(name);
  if (name_id < 0) return -1;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (list_[i]->NodeNameId() == name_id) {
      out_node = list_[i];
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void XMLResNodeList::Insert(int32_t index, XMLNode* node) {
  if (index < 0 || index > Count()) throw ListError("List index out of range.");
  list_.insert(list_.begin() + index, node);
}

int32_t XMLResNodeList::Remove(XMLNode* node) {
  int32_t index = IndexOf(node);
  if (index >= 0) list_.erase(list_.begin() + index);
  return index;
}

// Moves io_node by step entries, null meaning "start at the end that step leads away from". With
// three entries and step -1 the calls give entries 2, 1, 0, then null and false.
bool XMLResNodeList::Step(XMLNode*& io_node, int32_t step) {
  int32_t count = Count();
  if (count == 0) {
    io_node = nullptr;
    return false;
  }
  if (io_node == nullptr) {
    iterator_current_ = step > 0 ? 0 : count - 1;
    io_node = list_[static_cast<size_t>(iterator_current_)];
    return true;
  }
  // The remembered position is kept while it still holds io_node, which tells repeated entries of
  // one node apart. Otherwise the first occurrence is searched for; if there is none, the result
  // is false and io_node is left unchanged.
  if (iterator_current_ < 0 || iterator_current_ >= count ||
      list_[static_cast<size_t>(iterator_current_)] != io_node) {
    iterator_current_ = IndexOf(io_node);
    if (iterator_current_ < 0 || iterator_current_ >= count) return false;
  }
  iterator_current_ += step;
  if (iterator_current_ >= 0 && iterator_current_ < count) {
    io_node = list_[static_cast<size_t>(iterator_current_)];
    return true;
  }
  io_node = nullptr;
  return false;
}

// ---------------------------------------------------------------- attribute index

// The document's own index marks the element it serves, so that the element's attribute
// operations ask for the index only when it is theirs, without looking up their document.
bool XMLAttributeIndex::MarksElements() const {
  return owner_document_ != nullptr && &owner_document_->temp_attribute_index_ == this;
}

void XMLAttributeIndex::Clear() {
  index_.clear();
  // The flag is cleared through parent_element_, so a bound element must still exist when this
  // runs.
  if (parent_element_ != nullptr && MarksElements()) {
    parent_element_->flags_ &= static_cast<uint8_t>(~XMLNode::kAttributeIndexed);
  }
  parent_element_ = nullptr;
}

// The index is bound only once it is whole: memory that runs out while it is built leaves
// no element served by a part of it.
void XMLAttributeIndex::SetParentElement(XMLNode* parent_element) {
  // Runs before the null test, so passing null simply unbinds the index.
  Clear();
  if (parent_element == nullptr) return;
  index_.reserve(static_cast<size_t>(parent_element->AttributeCount()));
  for (XMLNode* a = parent_element->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
    ExtAttributeAdded(a);
  }
  parent_element_ = parent_element;
  if (MarksElements()) parent_element->flags_ |= XMLNode::kAttributeIndexed;
}

// A repeated name (possible through the list object's Add) keeps the first attribute, which
// is the one a walk of the list would find.
void XMLAttributeIndex::ExtAttributeAdded(XMLNode* attribute) {
  // emplace leaves an existing entry for the same name id untouched.
  index_.emplace(attribute->NodeNameId(), attribute);
}

bool XMLAttributeIndex::FindAttribute(int32_t name_id, XMLNode*& out_attr) const {
  auto it = index_.find(name_id);
  out_attr = it == index_.end() ? nullptr : it->second;
  return out_attr != nullptr;
}

}  // namespace tolvane::pdom
