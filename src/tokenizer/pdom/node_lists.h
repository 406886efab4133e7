// The structures around the pooled node records: an indexable view of one node's child
// or attribute list that caches its count and last position (so index loops over a
// linked list stay linear), the reference-counted result list of searches, and the
// document's one attribute index, bound to the element whose attributes it maps.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/build_variant.h"
#include "tokenizer/pdom/dom_types.h"

namespace TOLVANE_NAMESPACE::pdom {

// Gives access to a document's nodes through raw pointers, without owning the nodes. The child
// list view and the attribute index both hold cached state, which stays right only if whoever
// changes the underlying list calls the matching Ext method for that change. A change that can
// shift or drop nodes makes the view forget its last position, while its count is adjusted in
// place. Result lists hold their own vector of pointers instead and are shared through shared_ptr,
// so that an enumerator can keep its list alive.
class XMLDocument;
class XMLNode;
class XMLChildNodeList;

class XMLChildNodeListEnumerator {
 public:
  // Keeps a plain pointer, so the list must outlive the enumerator, unlike the enumerator of
  // result lists, which shares ownership.
  explicit XMLChildNodeListEnumerator(XMLChildNodeList* list) : list_(list) {}
  bool MoveNext();
  XMLNode* GetCurrent() const { return current_; }
  XMLNode* Current() const { return current_; }

 private:
  XMLChildNodeList* list_;
  XMLNode* current_ = nullptr;
};

class XMLChildNodeList {
 public:
  XMLChildNodeList(XMLNode* parent, XMLChildType child_type);

  XMLNode* Parent() const { return parent_; }
  XMLChildType ChildType() const { return child_type_; }
  int32_t Count();
  XMLNode* Get(int32_t index);
  XMLNode* Nodes(int32_t index) { return Get(index); }
  XMLNode* operator[](int32_t index) { return Get(index); }
  XMLNode* GetFirst() const;
  XMLNode* GetLast() const;
  bool GetNext(XMLNode*& io_node) const;
  bool GetPrevious(XMLNode*& io_node) const;
  int32_t IndexOf(const XMLNode* node) const;
  XMLNode* FindNode(std::u16string_view name) const;
  bool FindNode(std::u16string_view name, XMLNode*& out_node) const;
  int32_t Add(XMLNode* node);
  XMLNode* AddNode(XMLNode* node);
  void Insert(int32_t index, XMLNode* node);
  void Delete(int32_t index);
  void Delete(XMLNode* node);
  void Delete(std::u16string_view name);
  int32_t Remove(XMLNode* node);
  bool Remove(std::u16string_view name, XMLNode*& out_node);
  void Clear();
  std::unique_ptr<XMLChildNodeListEnumerator> GetEnumerator() {
    return std::make_unique<XMLChildNodeListEnumerator>(this);
  }

  // Kept up to date by the node operations of the parent's list.
  void ExtAdded() {
    // A negative count means not counted yet and has to stay so: raising -1 to 0 would pass for
    // the real count of an empty list. The cached position survives, since appending at the end
    // moves no earlier node.
    if (temp_count_ >= 0) ++temp_count_;
  }
  void ExtInserted() {
    if (temp_count_ >= 0) ++temp_count_;
    // Nodes behind the new one move up by one: with index 5 cached, an insertion at 2 puts that
    // node at 6.
    ResetPosition();
  }
  void ExtRemoved() {
    if (temp_count_ >= 0) --temp_count_;
    // The cached node may be the one removed, and later nodes move down by one, so neither pointer
    // nor index can be kept.
    ResetPosition();
  }
  void ExtCleared() {
    // An emptied list has a known count, so this sets 0 even when nothing was counted before.
    temp_count_ = 0;
    ResetPosition();
  }

 private:
  void ResetPosition() {
    last_get_node_index_ = -1;
    last_get_node_ = nullptr;
  }

  XMLNode* parent_;
  XMLChildType child_type_;
  // Index -1 and a null node go together and mean that no position is cached.
  int32_t last_get_node_index_ = -1;
  XMLNode* last_get_node_ = nullptr;
  int32_t temp_count_ = -1;
};

// The interface of result lists; XMLResNodeList is its implementation.
class XMLNodeList : public std::enable_shared_from_this<XMLNodeList> {
 public:
  class Enumerator {
   public:
    // The shared pointer keeps the list alive while the enumerator exists, even if the caller
    // drops its own reference.
    explicit Enumerator(std::shared_ptr<XMLNodeList> list) : list_(std::move(list)) {}
    bool MoveNext();
    XMLNode* GetCurrent() const;
    XMLNode* Current() const { return GetCurrent(); }

   private:
    std::shared_ptr<XMLNodeList> list_;
    // Starts one before the first index, 0.
    int32_t index_ = -1;
  };

  virtual ~XMLNodeList() = default;
  virtual int32_t Count() const = 0;
  virtual int32_t Add(XMLNode* node) = 0;
  virtual XMLNode* AddNode(XMLNode* node) = 0;
  virtual void Clear() = 0;
  virtual void Delete(XMLNode* node) = 0;
  virtual void Delete(std::u16string_view name) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual XMLNode* Get(int32_t index) const = 0;
  XMLNode* Nodes(int32_t index) const { return Get(index); }
  XMLNode* operator[](int32_t index) const { return Get(index); }
  virtual XMLNode* FindNode(std::u16string_view name) const = 0;
  virtual int32_t IndexOf(const XMLNode* node) const = 0;
  virtual int32_t IndexOf(std::u16string_view name) const = 0;
  virtual int32_t IndexOf(std::u16string_view name, XMLNode*& out_node) const = 0;
  virtual void Insert(int32_t index, XMLNode* node) = 0;
  virtual int32_t Remove(XMLNode* node) = 0;
  virtual XMLNode* GetFirst() const = 0;
  virtual XMLNode* GetLast() const = 0;
  virtual bool GetNext(XMLNode*& io_node) = 0;
  virtual bool GetPrevious(XMLNode*& io_node) = 0;
  std::unique_ptr<Enumerator> GetEnumerator() {
    // Needs a list already owned by a shared_ptr; for one on the stack, shared_from_this throws
    // std::bad_weak_ptr.
    return std::make_unique<Enumerator>(shared_from_this());
  }
};

class XMLResNodeList final : public XMLNodeList {
 public:
  XMLResNodeList() = default;

  int32_t Count() const override { return static_cast<int32_t>(list_.size()); }
  int32_t Add(XMLNode* node) override;
  XMLNode* AddNode(XMLNode* node) override;
  void Clear() override;
  void Delete(XMLNode* node) override;
  void Delete(std::u16string_view name) override;
  void Delete(int32_t index) override;
  XMLNode* Get(int32_t index) const override;
  XMLNode* FindNode(std::u16string_view name) const override;
  int32_t IndexOf(const XMLNode* node) const override;
  int32_t IndexOf(std::u16string_view name) const override;
  int32_t IndexOf(std::u16string_view name, XMLNode*& out_node) const override;
  void Insert(int32_t index, XMLNode* node) override;
  int32_t Remove(XMLNode* node) override;
  // Calling front on an empty vector is undefined, so an empty result gives null instead.
  XMLNode* GetFirst() const override { return list_.empty() ? nullptr : list_.front(); }
  XMLNode* GetLast() const override { return list_.empty() ? nullptr : list_.back(); }
  // Both directions share Step and differ only in the sign passed; it is not const, so walking may
  // change the list object's own state.
  bool GetNext(XMLNode*& io_node) override { return Step(io_node, +1); }
  bool GetPrevious(XMLNode*& io_node) override { return Step(io_node, -1); }

 private:
  bool Step(XMLNode*& io_node, int32_t step);

  // Destroying the list leaves the nodes alone, and a node destroyed elsewhere would leave its
  // pointer dangling here.
  std::vector<XMLNode*> list_;
  int32_t iterator_current_ = 0;
};

class XMLAttributeIndex {
 public:
  explicit XMLAttributeIndex(XMLDocument* owner_document) : owner_document_(owner_document) {}

  XMLDocument* OwnerDocument() const { return owner_document_; }
  XMLNode* ParentElement() const { return parent_element_; }
  void Clear();
  void SetParentElement(XMLNode* parent_element);
  void ExtAttributeAdded(XMLNode* attribute);
  // Neither this hook nor the removal one is told which attribute changed, so they clear the index
  // instead of patching one entry.
  void ExtAttributeInserted() { Clear(); }
  void ExtAttributeRemoved() { Clear(); }
  bool FindAttribute(int32_t name_id, XMLNode*& out_attr) const;

 private:
  bool MarksElements() const;

  XMLDocument* owner_document_;
  XMLNode* parent_element_ = nullptr;
  // Keyed by name id, so it holds at most one attribute node per name.
  std::unordered_map<int32_t, XMLNode*> index_;
};

}  // namespace tolvane::pdom
