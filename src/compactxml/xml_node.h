// The compact document's node tree: one document node, elements with attributes, text,
// CDATA sections, comments and processing instructions. A parent owns its lists and a
// list owns its nodes (each by a std::unique_ptr), so freeing the document node frees the
// whole tree; freeing, saving and ownership changes walk the tree iteratively, never by
// recursion, so a document of any depth is safe. Freeing allocates nothing, so it cannot
// fail when memory has run out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {

// Every error of the compact document: parse faults ("Xml Parse error") and node faults.
using platform::Exception;
TOLVANE_EXCEPTION(XMLDocError, Exception);

enum class XMLNodeType : uint8_t {
  kElement,
  kAttribute,
  kText,
  kCData,
  kEntityRef,
  kEntity,
  kProcessingInstr,
  kComment,
  kDocument,
  kDocType,
  kDocFragment,
  kNotation,
};

// "ntElement", "ntAttribute", ...: the names that node errors quote.
const char* NodeTypeName(XMLNodeType type);

class XMLDocument;
class XMLNodeList;

class XMLNode {
 public:
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;
  virtual ~XMLNode();

  XMLNodeType NodeType() const { return type_; }
  XMLDocument* OwnerDocument() const { return document_; }
  // Attributes and the document node have no parent link.
  XMLNode* ParentNode() const { return type_ == XMLNodeType::kAttribute ? nullptr : parent_; }

  // The lists, created on first read where the class has them; nullptr otherwise.
  virtual XMLNodeList* ChildNodes() { return nullptr; }
  virtual XMLNodeList* AttributeNodes() { return nullptr; }
  // A node's lists are its own for its whole life, so handing it another list is refused
  // on every kind of node ("This operation can not be performed with a node of type
  // ntElement", ...); the caller keeps the list.
  void SetAttributeNodes(XMLNodeList* list);
  void SetChildNodes(XMLNodeList* list);
  bool HasChildNodes() const;

  std::string NodeName() const;
  void SetNodeName(std::string_view name);
  std::string LocalName() const;
  std::string Prefix() const;

  std::string Text() const;
  void SetText(std::string_view text);
  std::string NodeValue() const { return Text(); }
  void SetNodeValue(std::string_view value) { SetText(value); }
  bool IsTextElement() const;

  std::string GetAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::string_view value);
  // The Attributes[name] property: GetAttribute and SetAttribute under one name.
  std::string Attributes(std::string_view name) const { return GetAttribute(name); }
  void SetAttributes(std::string_view name, std::string_view value) { SetAttribute(name, value); }

  // Creates an element and inserts it among the children at index (-1 appends).
  XMLNode* AddChild(std::string_view tag_name, int index = -1);
  XMLNode* NextSibling() const;
  XMLNode* PreviousSibling() const;

  // Elements and the document node only. With only_child_nodes false the input's first
  // element stands for this node itself.
  void LoadFromStream(platform::Stream& stream, bool only_child_nodes = false,
                      bool clear_child_nodes = true);
  void LoadFromFile(const std::string& file_name, bool only_child_nodes = false,
                    bool clear_child_nodes = true);
  void LoadFromXML(std::string_view xml, bool only_child_nodes = false,
                   bool clear_child_nodes = true);
  void SaveToStream(platform::Stream& stream, bool only_child_nodes = false) const;
  void SaveToFile(const std::string& file_name, bool only_child_nodes = false) const;
  void SaveToXML(std::string& xml, bool only_child_nodes = false) const;
  std::string XML() const;
  void SetXML(std::string_view xml);

 protected:
  explicit XMLNode(XMLNodeType type) : type_(type) {}

  // Refuses (by raising) a node about to go into one of this node's lists.
  virtual void CheckChildNode(int index, XMLNode* node);
  virtual XMLNodeList* InternalGetAttributeNodes() const { return nullptr; }
  virtual XMLNodeList* InternalGetChildNodes() const { return nullptr; }
  virtual std::string_view GetInternalValue() const { return {}; }
  virtual void SetInternalValue(std::string_view /*value*/) {}
  // Frees every node below this one. It goes down to a node that owns nothing, frees it
  // and climbs back by the parent link, so it needs neither recursion nor a work list.
  void FreeOwnedNodes() noexcept;

  static void CheckName(std::string_view name);
  [[noreturn]] void ThrowWrongType(const char* type_name) const;

 private:
  friend class XMLNodeList;
  friend class XMLDocument;
  friend class XMLElementNode;
  friend class XMLAttributeNode;
  friend class XMLDocumentNode;
  friend class NodeSaver;
  friend class Parser;

  // Sets the parent link and gives this node and its whole subtree the parent's document.
  void SetParentNode(XMLNode* parent) noexcept;
  bool OwnsNodes() const;
  // The attribute list when it holds nodes, else the child list when it does, else null.
  XMLNodeList* NonEmptyOwnedList() const;
  // Whether node is this node or one of its ancestors.
  bool IsSelfOrAncestor(const XMLNode* node) const;
  std::string_view NameView() const;

  XMLDocument* document_ = nullptr;
  XMLNode* parent_ = nullptr;
  // Where this node last was in its list: walking siblings one by one stays linear.
  mutable int index_hint_ = 0;
  // Last, so that the bytes after it are left for a derived class's small fields.
  XMLNodeType type_;
};

class XMLNodeList {
 public:
  explicit XMLNodeList(XMLNode* owner) : owner_(owner) {}
  ~XMLNodeList();
  XMLNodeList(const XMLNodeList&) = delete;
  XMLNodeList& operator=(const XMLNodeList&) = delete;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  XMLNode* Owner() const { return owner_; }
  XMLNode* Nodes(int index) const {
    if (index < 0 || index >= count_) ThrowIndexError(index);
    return At(index);
  }
  XMLNode* GetNodeByIndex(int index) const { return Nodes(index); }
  XMLNode* operator[](int index) const { return Nodes(index); }
  XMLNode* First() const { return count_ > 0 ? At(0) : nullptr; }
  XMLNode* Last() const { return count_ > 0 ? At(count_ - 1) : nullptr; }

  int IndexOf(const XMLNode* node) const;
  int IndexOf(std::string_view name) const;
  XMLNode* FindNode(std::string_view node_name) const;
  // FindNode, else (with the document's kNodeAutoCreate) a new element, else raises.
  XMLNode* GetNodeByName(std::string_view name);
  XMLNode* FindSibling(const XMLNode* node, int delta) const;

  // The list owns a node once it is in; when an insertion raises, the caller keeps it
  // (the unique_ptr overloads free it then). Add returns Count() - 1, which under
  // automatic indentation is the line break that follows the node; Insert returns the
  // node's own index.
  int Add(XMLNode* node) {
    Insert(-1, node);
    return count_ - 1;
  }
  int Insert(int index, XMLNode* node);
  int Add(std::unique_ptr<XMLNode> node) {
    Insert(-1, std::move(node));
    return count_ - 1;
  }
  int Insert(int index, std::unique_ptr<XMLNode> node);

  void Delete(int index);
  int Delete(std::string_view name);
  int Remove(XMLNode* node);
  // Takes a node out of the list and hands it to the caller; null when node is not in it.
  std::unique_ptr<XMLNode> Extract(int index);
  std::unique_ptr<XMLNode> Extract(XMLNode* node);
  // Puts new_node where old_node was and hands old_node back to the caller. When that
  // raises, old_node stays in its place and new_node is the caller's (the unique_ptr
  // overload frees it), as with Insert.
  std::unique_ptr<XMLNode> ReplaceNode(XMLNode* old_node, XMLNode* new_node);
  std::unique_ptr<XMLNode> ReplaceNode(XMLNode* old_node, std::unique_ptr<XMLNode> new_node);
  void Exchange(int index1, int index2);
  void Clear();

  static constexpr int kMaxCapacity = 134217727;

 private:
  friend class XMLNode;
  friend class XMLElementNode;
  friend class XMLAttributeNode;
  friend class XMLDocumentNode;
  friend class NodeSaver;
  friend class Parser;

  using SlotArray = std::unique_ptr<std::unique_ptr<XMLNode>[]>;
  [[noreturn]] static void ThrowIndexError(int index);
  // The node moves into the list only when the insertion succeeds; when it raises, node
  // still holds it. A spare slot array is used as PutSlot uses it.
  int InsertPlain(int index, std::unique_ptr<XMLNode>&& node, SlotArray* spare = nullptr);
  int InsertOwned(int index, std::unique_ptr<XMLNode>&& node);
  std::unique_ptr<XMLNode> ReplaceOwned(XMLNode* old_node, std::unique_ptr<XMLNode>&& new_node);
  // Takes the node at index out of the list and clears its parent link and document.
  std::unique_ptr<XMLNode> Unlink(int index);
  // Raises unless node may go into this list: the owner's child check, then the rules
  // that keep the tree a tree.
  void CheckInsertable(int index, XMLNode* node) const;
  // Whether an attribute called name, standing at index among the list's other
  // attributes (self left out), is saved so that a load gives it back as it is: no other
  // attribute would overwrite it or be overwritten by it.
  bool AttributeLoadsBackAt(std::string_view name, int index, const XMLNode* self) const;
  // Appends a node known to be acceptable (fresh from the parser): no check, no indent.
  void AppendUnchecked(std::unique_ptr<XMLNode>&& node) {
    XMLNode* raw = node.get();
    PutSlot(count_, std::move(node));
    raw->index_hint_ = count_ - 1;
  }
  bool AutoIndentApplies(const XMLNode* node) const;
  // Insert under automatic indentation, with the owner's level (its number of ancestors)
  // known, so that a parser appending down a deep tree does not walk up for every node.
  int InsertIndented(int index, std::unique_ptr<XMLNode>&& node, int owner_level);
  // What an insertion under automatic indentation puts into the list besides its node,
  // made before the list changes: the line break that opens an empty list, the indent
  // before an appended node, the line break after the node, and the slot array the list
  // will need, so that placing them allocates nothing.
  struct Indents {
    std::unique_ptr<XMLNode> lead;
    std::unique_ptr<XMLNode> before;
    std::unique_ptr<XMLNode> after;
    SlotArray spare;
  };
  // For an insertion at index into the list when it holds count nodes.
  Indents PrepareIndents(int index, int count, int owner_level);
  // Places node with its indents; when a node is refused, what went in is taken out again
  // (that allocates nothing), node still holds its node and the list is as before.
  int PlaceIndented(int index, std::unique_ptr<XMLNode>&& node, Indents& indents);
  // Makes room for the list to go from count nodes (count_, or one less when a node is
  // about to be taken out) to count + extra nodes without allocating: grows Capacity(),
  // and returns the slot array for the step from one node to two when the list has no
  // array to hand over for it.
  SlotArray Reserve(int count, int extra);

  // Storage. Capacity() follows the list's growth rule, but memory is only taken for
  // what the list holds: most elements of a document have one child or none, so up to
  // one node lives in the list itself and an array of Capacity() slots exists only while
  // the list holds two nodes or more. Freeing a node allocates nothing.
  XMLNode* At(int index) const { return count_ > 1 ? slots_.many[index].get() : slots_.one.get(); }
  std::unique_ptr<XMLNode>& Slot(int index) { return count_ > 1 ? slots_.many[index] : slots_.one; }
  void Grow();
  // Stores node at index (0 .. count_), moving the later ones up. When it raises (no
  // memory for the slots), nothing has changed and node still holds its node. A spare
  // array of Capacity() slots, when given, is used instead of a new one.
  void PutSlot(int index, std::unique_ptr<XMLNode>&& node, SlotArray* spare = nullptr);
  // Removes the node at index from the storage and hands it over; the array that a list
  // falling to one node no longer needs goes to spare when given.
  std::unique_ptr<XMLNode> TakeSlot(int index, SlotArray* spare = nullptr) noexcept;

  int capacity_ = 0;
  int count_ = 0;
  union Slots {
    Slots() : one() {}
    ~Slots() {}
    std::unique_ptr<XMLNode> one;  // while count_ <= 1
    SlotArray many;                // while count_ >= 2: capacity_ slots
  } slots_;
  XMLNode* owner_;
};

// A name in eight bytes: up to seven bytes are kept in place, a longer name in a block of
// its own. A parsed document's element names are mostly short, and every byte of an
// element record counts in a document of millions of elements.
class ShortName {
 public:
  ShortName() noexcept { bytes_[0] = 1; }
  ~ShortName() { Release(); }
  ShortName(const ShortName&) = delete;
  ShortName& operator=(const ShortName&) = delete;

  std::string_view View() const noexcept {
    if (IsInline()) return {bytes_ + 1, static_cast<size_t>(static_cast<uint8_t>(bytes_[0]) >> 1)};
    const char* block = Block();
    size_t size;
    std::memcpy(&size, block, sizeof size);
    return {block + sizeof size, size};
  }
  // Strong guarantee: when the block for a long name cannot be had, the name stays.
  void Assign(std::string_view name);

 private:
  // The low bit of the first byte tells the forms apart: set, the byte holds the length
  // (times two, plus one) and the name follows; clear, the eight bytes are the pointer to
  // a block (aligned, so its low bit is clear) holding the length and then the name.
  static_assert(std::endian::native == std::endian::little);
  static constexpr size_t kInline = sizeof(char*) - 1;
  bool IsInline() const noexcept { return (bytes_[0] & 1) != 0; }
  char* Block() const noexcept {
    char* block;
    std::memcpy(&block, bytes_, sizeof block);
    return block;
  }
  void Release() noexcept;

  alignas(char*) char bytes_[sizeof(char*)];
};


class XMLElementNode final : public XMLNode {
 public:
  explicit XMLElementNode(std::string_view name);
  ~XMLElementNode() override;

  XMLNodeList* ChildNodes() override;
  XMLNodeList* AttributeNodes() override;

 protected:
  void CheckChildNode(int index, XMLNode* node) override;
  XMLNodeList* InternalGetAttributeNodes() const override {
    return packed_ ? nullptr : attributes_.list.get();
  }
  XMLNodeList* InternalGetChildNodes() const override {
    return child_nodes_.owner_ != nullptr ? &child_nodes_ : nullptr;
  }
  std::string_view GetInternalValue() const override { return name_.View(); }
  void SetInternalValue(std::string_view value) override { name_.Assign(value); }

 private:
  friend class XMLNode;
  friend class NodeSaver;
  friend class Parser;

  // Attributes that the parser set stay packed in one block (name and value lengths,
  // then the bytes) until someone asks for attribute nodes; lookups and saving read the
  // block directly. This keeps a parsed element at two allocations however many
  // attributes it has.
  // Layout: uint32 count, count pairs of uint32 (name length, value length), the bytes.
  static std::unique_ptr<char[]> PackAttributes(const std::string_view* names,
                                                const std::string_view* values, uint32_t count);
  // Calls visit(name, value) for each packed attribute while it returns true.
  template <typename Visit>
  void ForEachPacked(Visit visit) const {
    if (!packed_) return;
    const char* packed = attributes_.packed.get();
    auto read = [](const char* p) {
      uint32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    const uint32_t count = read(packed);
    const char* lengths = packed + sizeof(uint32_t);
    const char* text = packed + sizeof(uint32_t) * (1 + 2 * static_cast<size_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t name_length = read(lengths);
      const uint32_t value_length = read(lengths + sizeof(uint32_t));
      lengths += 2 * sizeof(uint32_t);
      std::string_view name(text, name_length);
      std::string_view value(text + name_length, value_length);
      text += name_length + value_length;
      if (!visit(name, value)) return;
    }
  }
  // The index of the first attribute whose name or local name is name, or -1.
  int FindPacked(std::string_view name, std::string_view* value) const;
  void MaterializeAttributes();
  void ClearAttributes();
  // Whether the parser may pack attributes into this element: it has none, in either form.
  bool HasNoAttributeStore() const { return !packed_ && attributes_.list == nullptr; }
  void SetPacked(std::unique_ptr<char[]> packed) noexcept;

  // The attributes, in one of two forms in the same eight bytes: the packed block while
  // the parser's attributes are untouched, else the attribute list, made on first need.
  // packed_ says which; it sits in the bytes the base class leaves after its last field.
  bool packed_ = false;
  union AttributeSlot {
    AttributeSlot() : list() {}
    ~AttributeSlot() {}
    std::unique_ptr<XMLNodeList> list;  // while !packed_
    std::unique_ptr<char[]> packed;     // while packed_
  } attributes_;
  ShortName name_;
  // Kept in the element (an element has children more often than not); its owner stays
  // null until the list is first asked for, which is when the list comes into being.
  mutable XMLNodeList child_nodes_{nullptr};
};

// An attribute's value is conceptually one text child. Until someone reads the child
// list, the value is kept in the attribute itself and the text node is made on demand.
class XMLAttributeNode final : public XMLNode {
 public:
  explicit XMLAttributeNode(std::string_view name);
  ~XMLAttributeNode() override;

  XMLNodeList* ChildNodes() override;

 protected:
  void CheckChildNode(int index, XMLNode* node) override;
  XMLNodeList* InternalGetChildNodes() const override { return child_nodes_.get(); }
  std::string_view GetInternalValue() const override { return name_; }
  void SetInternalValue(std::string_view value) override { name_.assign(value); }

 private:
  friend class XMLNode;
  friend class XMLElementNode;
  friend class NodeSaver;
  friend class Parser;

  std::string name_;
  std::string value_;
  bool has_value_ = false;  // the one text child still lives in value_
  std::unique_ptr<XMLNodeList> child_nodes_;
};

// Text, CDATA and comment nodes: one string of content.
class XMLCharacterDataNode : public XMLNode {
 protected:
  XMLCharacterDataNode(XMLNodeType type, std::string_view text) : XMLNode(type), text_(text) {}
  std::string_view GetInternalValue() const override { return text_; }
  void SetInternalValue(std::string_view value) override { text_.assign(value); }

 private:
  friend class XMLNode;
  friend class NodeSaver;
  friend class Parser;
  std::string text_;
};

class XMLTextNode final : public XMLCharacterDataNode {
 public:
  explicit XMLTextNode(std::string_view text) : XMLCharacterDataNode(XMLNodeType::kText, text) {}
};

class XMLCDataNode final : public XMLCharacterDataNode {
 public:
  explicit XMLCDataNode(std::string_view text) : XMLCharacterDataNode(XMLNodeType::kCData, text) {}
};

class XMLCommentNode final : public XMLCharacterDataNode {
 public:
  explicit XMLCommentNode(std::string_view text)
      : XMLCharacterDataNode(XMLNodeType::kComment, text) {}
};

class XMLProcessingInstrNode final : public XMLNode {
 public:
  XMLProcessingInstrNode(std::string_view target, std::string_view data);

 protected:
  std::string_view GetInternalValue() const override { return target_; }
  void SetInternalValue(std::string_view value) override { target_.assign(value); }

 private:
  friend class XMLNode;
  friend class NodeSaver;
  std::string target_;
  std::string data_;
};

class XMLDocumentNode final : public XMLNode {
 public:
  explicit XMLDocumentNode(XMLDocument* owner_document);
  ~XMLDocumentNode() override;

  XMLNodeList* ChildNodes() override;

 protected:
  void CheckChildNode(int index, XMLNode* node) override;
  XMLNodeList* InternalGetChildNodes() const override { return child_nodes_.get(); }

 private:
  std::unique_ptr<XMLNodeList> child_nodes_;
};

}  // namespace tolvane::compact
