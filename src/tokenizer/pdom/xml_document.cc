#include "tokenizer/pdom/xml_document.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/format.h"
#include "tokenizer/pdom/dom_types.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/encodings.h"

namespace TOLVANE_NAMESPACE::pdom {

namespace {
// A block is the document's address followed by the records (XMLNode::Owner reads it).
constexpr size_t kBlockHeader = sizeof(XMLDocument*);
}  // namespace

XMLDocument::XMLDocument(std::u16string_view root_node_name, bool add_utf8_declaration)
    : temp_attribute_index_(this),
      writer_settings_(std::make_unique<xml::XMLWriterSettings>()),
      reader_settings_(std::make_unique<xml::XMLReaderSettings>()) {
  Clear(true);
  // A constructor that raises runs no destructor: the node blocks, which only the
  // destructor frees, are freed here when the first nodes cannot be made.
  try {
    if (add_utf8_declaration) {
      XMLNode* declaration = Node()->AddXMLDeclaration();
      declaration->AddAttribute(u"version", u"1.0");
      declaration->AddAttribute(u"encoding", u"utf-8");
      declaration->AddAttribute(u"standalone", u"yes");
    }
    if (!root_node_name.empty()) Node()->AddChild(root_node_name);
  } catch (...) {
    DoClear(true);
    throw;
  }
}

XMLDocument::~XMLDocument() { DoClear(true); }

// Everything the empty document needs (its string table with the empty string, the first
// node block, the room to list it) is made before the old content goes: memory that runs
// out here leaves the old tree as it was, never a document without its document node.
// What follows the allocations cannot fail.
void XMLDocument::Clear(bool full_clear) {
  if (!full_clear) {
    // The storage stays, so neither the table nor the store allocates here.
    DoClear(false);
    strings_.Clear(false);
    const int32_t empty = strings_.Add(u"");
    blank_document_node_ = CreateNode(XMLNodeType::kDocument, empty, empty);
    return;
  }
  StringTable fresh;
  const int32_t empty = fresh.Add(u"");
  std::vector<XMLNode*> blocks;
  blocks.reserve(1);
  blocks.push_back(NewBlock(1));
  DoClear(true);
  strings_.Swap(fresh);
  blocks_.swap(blocks);
  nodes_length_ = kBlockSize;
  blank_document_node_ = CreateNode(XMLNodeType::kDocument, empty, empty);
}

// Frees the records and empties the caches without allocating, so that it is safe in the
// destructor and after Clear has made the new state. The string table is Clear's to renew.
void XMLDocument::DoClear(bool full_clear) {
  free_nodes_.clear();
  free_count_ = 0;
  temp_name_space_uris_.clear();
  next_node_id_ = 0;
  // Before the blocks go: the index unmarks the element it serves.
  temp_attribute_index_.Clear();
  if (full_clear) {
    nodes_length_ = 0;
    for (XMLNode* block : blocks_) {
      std::free(reinterpret_cast<unsigned char*>(block) - kBlockHeader);
    }
    std::vector<XMLNode*>().swap(blocks_);
    std::vector<XMLNode*>().swap(free_nodes_);
  }
  blank_document_node_ = nullptr;
  dummy_node_ = nullptr;
  temp_child_nodes_[0].clear();
  temp_child_nodes_[1].clear();
}

XMLNode* XMLDocument::NewBlock(uint64_t first_ref) {
  void* memory = std::malloc(kBlockHeader + sizeof(XMLNode) * kBlockSize);
  if (memory == nullptr) throw std::bad_alloc();
  XMLDocument* self = this;
  std::memcpy(memory, &self, sizeof(self));
  XMLNode* block = reinterpret_cast<XMLNode*>(static_cast<unsigned char*>(memory) + kBlockHeader);
  // Records not handed out yet look like freed ones (no strings, no links), so that an id
  // that GetNodeId never gave reads as an empty node instead of uninitialised memory.
  for (size_t i = 0; i < kBlockSize; ++i) {
    block[i].Init(static_cast<uint32_t>(first_ref + i), XMLNodeType::kDocument, -1, -1);
  }
  return block;
}

XMLNode* XMLDocument::CreateNode(XMLNodeType type, int32_t name_id, int32_t value_id) {
  XMLNode* node;
  if (!free_nodes_.empty()) {
    node = free_nodes_.back();
    free_nodes_.pop_back();
    --free_count_;
    node->Init(node->self_, type, name_id, value_id);
    return node;
  }
  if (next_node_id_ >= nodes_length_) {
    // Room for the block's address first: a list that cannot grow must not leak the block.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(NewBlock(nodes_length_ + 1));
    nodes_length_ += kBlockSize;
  }
  uint64_t id = next_node_id_++;
  node = blocks_[id / kBlockSize] + id % kBlockSize;
  node->Init(static_cast<uint32_t>(id + 1), type, name_id, value_id);
  return node;
}

void XMLDocument::FreeOneRecord(XMLNode* node) {
  if (node->flags_ & XMLNode::kChildListCached) temp_child_nodes_[0].erase(node);
  if (node->flags_ & XMLNode::kAttrListCached) temp_child_nodes_[1].erase(node);
  if (node->flags_ & XMLNode::kNameSpacePending) temp_name_space_uris_.erase(node);
  if (temp_attribute_index_.ParentElement() == node) temp_attribute_index_.Clear();
  if (node == dummy_node_) dummy_node_ = nullptr;
  uint32_t self = node->self_;
  node->Init(self, node->NodeType(), -1, -1);
  ++free_count_;
  // Freeing must not fail, also while a load that ran out of memory takes its tree away: a
  // record the free set has no room for stays free in its block (its name says so) and is
  // used again after the next clear.
  try {
    free_nodes_.push_back(node);
  } catch (const std::bad_alloc&) {
  }
}

// Post-order without recursion: go down to a node without attributes or children, free
// it, unhook it from the head of its parent's list and go on from the parent. Each link
// is followed once down and once up, whatever the depth.
void XMLDocument::FreeNode(XMLNode* node) {
  if (node == nullptr || node->name_id_ == -1) return;
  XMLNode* current = node;
  for (;;) {
    XMLNode* down = Ref(current->first_[1]);
    if (down == nullptr) down = Ref(current->first_[0]);
    if (down != nullptr) {
      current = down;
      continue;
    }
    XMLNode* parent = current == node ? nullptr : Ref(current->parent_);
    if (parent != nullptr) {
      int list = parent->first_[1] == current->self_ ? 1 : 0;
      parent->first_[list] = current->next_;
      if (current->next_ != 0) Ref(current->next_)->prev_ = current->prev_;
    }
    FreeOneRecord(current);
    if (parent == nullptr) return;
    current = parent;
  }
}

std::u16string XMLDocument::GetString(int32_t id) const {
  if (id < 0) return std::u16string();
  return strings_.Get(id);
}

XMLNode* XMLDocument::CreateElement(std::u16string_view node_name) {
  return CreateNode(XMLNodeType::kElement, node_name, u"");
}

XMLNode* XMLDocument::CreateAttribute(std::u16string_view name, std::u16string_view value) {
  return CreateNode(XMLNodeType::kAttribute, name, value);
}

XMLNode* XMLDocument::CreateTextNode(std::u16string_view text) {
  return CreateNode(XMLNodeType::kText, u"", text);
}

XMLNode* XMLDocument::CreateCDATASection(std::u16string_view data) {
  return CreateNode(XMLNodeType::kCData, u"", data);
}

XMLNode* XMLDocument::CreateComment(std::u16string_view text) {
  return CreateNode(XMLNodeType::kComment, u"", text);
}

XMLNode* XMLDocument::CreateDocType(std::u16string_view doc_type_raw_text) {
  return CreateNode(XMLNodeType::kDocType, u"", doc_type_raw_text);
}

XMLNode* XMLDocument::CreateProcessingInstruction(std::u16string_view target,
                                                  std::u16string_view content) {
  return CreateNode(XMLNodeType::kProcessingInstruction, target, content);
}

XMLNode* XMLDocument::CreateXMLDeclaration() {
  return CreateNode(XMLNodeType::kXMLDeclaration, kXmlPrefix, u"");
}

XMLNode* XMLDocument::CreateEntityReference(std::u16string_view name) {
  std::u16string value;
  if (!reader_settings_->EntityList().Find(name, value)) {
    throw XMLDOMException(
        platform::Format("The entity name \"%s\" was not found.", MessageText(name)));
  }
  return CreateNode(XMLNodeType::kEntityReference, name, value);
}

void XMLDocument::RecordPendingNameSpace(XMLNode* node, std::u16string_view uri) {
  if (uri.empty()) return;
  temp_name_space_uris_[node] = strings_.Add(uri);
  node->flags_ |= XMLNode::kNameSpacePending;
}

XMLNode* XMLDocument::CreateElementNS(std::u16string_view uri, std::u16string_view qualified_name) {
  XMLNode* node = CreateElement(qualified_name);
  RecordPendingNameSpace(node, uri);
  return node;
}

XMLNode* XMLDocument::CreateAttributeNS(std::u16string_view uri, std::u16string_view qualified_name,
                                        std::u16string_view value) {
  XMLNode* node = CreateAttribute(qualified_name, value);
  RecordPendingNameSpace(node, uri);
  return node;
}

XMLNode* XMLDocument::AddChild(std::u16string_view element_name) {
  return Node()->AddChild(element_name);
}

uint64_t XMLDocument::GetNodeId(const XMLNode* node) const {
  for (size_t k = 0; k < blocks_.size(); ++k) {
    const XMLNode* block = blocks_[k];
    if (node >= block && node < block + kBlockSize) {
      return k * kBlockSize + static_cast<uint64_t>(node - block);
    }
  }
  throw XMLDOMException("Node not found.");
}

XMLNode* XMLDocument::GetNodeById(uint64_t node_id) const {
  uint64_t block = node_id / kBlockSize;
  if (block >= blocks_.size()) throw ListError("List index out of range.");
  return blocks_[block] + node_id % kBlockSize;
}

XMLNode* XMLDocument::DocumentElement() const {
  for (XMLNode* child = Node()->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->NodeType() == XMLNodeType::kElement) return child;
  }
  return nullptr;
}

// Deleting the old element first would free a node that is (or lies inside) the new one;
// that case is refused or is a no-op, and every check runs before anything changes (a null
// node, which the append would refuse, is refused before the old element goes).
void XMLDocument::SetDocumentElement(XMLNode* node) {
  XMLNode* document = Node();
  document->CheckSameDocument(node);
  if (node == DocumentElement()) return;
  document->CheckNotAncestor(node);
  for (XMLNode* up = node->ParentNode(); up != nullptr; up = up->ParentNode()) {
    if (up->ParentNode() == document && up->NodeType() == XMLNodeType::kElement) {
      throw XMLDOMException(
          "The document element can't be replaced by a node inside the document element.");
    }
    if (up == document) break;
  }
  XMLNode* child = document->FirstChild();
  while (child != nullptr) {
    XMLNode* next = child->NextSibling();
    if (child->NodeType() == XMLNodeType::kElement && child != node) child->DeleteSelf();
    child = next;
  }
  document->AppendChild(node);
}

uint64_t XMLDocument::AbsoluteNodeCount() const {
  uint64_t count = next_node_id_ - free_count_;
  return count == 0 ? 0 : count - 1;
}

XMLNode* XMLDocument::Declaration() const {
  for (XMLNode* child = Node()->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->NodeType() == XMLNodeType::kXMLDeclaration) return child;
  }
  return nullptr;
}

std::u16string XMLDocument::DeclarationAttribute(std::u16string_view name) const {
  XMLNode* declaration = Declaration();
  return declaration == nullptr ? std::u16string() : declaration->GetAttribute(name);
}

void XMLDocument::SetDeclarationAttribute(std::u16string_view name, std::u16string_view value) {
  XMLNode* declaration = Declaration();
  if (declaration == nullptr) {
    declaration = CreateXMLDeclaration();
    XMLNode* first = Node()->FirstChild();
    if (first != nullptr) {
      Node()->InsertCustomChild(declaration, first, XMLChildType::kChild);
    } else {
      Node()->AppendCustomChild(declaration, XMLChildType::kChild);
    }
  }
  declaration->AddAttribute(name, value);
}

uint16_t XMLDocument::CodePage() const {
  std::u16string encoding = Encoding();
  if (encoding.empty()) return kUtf8CodePage;
  uint32_t code_page = text::Encoding::CodePageFromAlias(encoding);
  if (code_page == 0) {
    // A name beyond the alias table that the platform's converter knows ("UTF7", "CP1252")
    // is the encoding the reader decoded the document by: report its number, so that what
    // callers decide from the code page agrees with the bytes that were read.
    text::EncodingHandle by_converter;
    if (text::Encoding::EncodingFromConverterName(encoding, by_converter)) {
      code_page = by_converter->CodePage();
    }
  }
  return code_page == 0 || code_page > 0xFFFF ? kUtf8CodePage : static_cast<uint16_t>(code_page);
}

void XMLDocument::SetCodePage(uint16_t code_page) {
  SetEncoding(text::Encoding::AliasFromCodePage(code_page));
}

XMLNode* XMLDocument::DummyNode() {
  if (dummy_node_ == nullptr) {
    dummy_node_ = CreateNode(XMLNodeType::kElement, strings_.Add(u""), strings_.Add(u""));
    dummy_node_->parent_ = Node()->self_;
  }
  return dummy_node_;
}

std::shared_ptr<XMLNodeList> XMLDocument::DummyNodeList() {
  if (!dummy_node_list_) dummy_node_list_ = std::make_shared<XMLResNodeList>();
  dummy_node_list_->Clear();
  return dummy_node_list_;
}

XMLChildNodeList* XMLDocument::CachedList(XMLNode* node, XMLChildType type) const {
  if (!(node->flags_ & XMLNode::ListCachedFlag(type))) return nullptr;
  auto& cache = temp_child_nodes_[static_cast<int>(type)];
  auto it = cache.find(node);
  return it == cache.end() ? nullptr : it->second.get();
}

XMLChildNodeList* XMLDocument::ListFor(XMLNode* node, XMLChildType type) {
  XMLChildNodeList* list = CachedList(node, type);
  if (list != nullptr) return list;
  auto created = std::make_unique<XMLChildNodeList>(node, type);
  list = created.get();
  temp_child_nodes_[static_cast<int>(type)][node] = std::move(created);
  node->flags_ |= XMLNode::ListCachedFlag(type);
  return list;
}

void XMLDocument::DestroyCachedList(XMLNode* node, XMLChildType type) {
  if (!(node->flags_ & XMLNode::ListCachedFlag(type))) return;
  temp_child_nodes_[static_cast<int>(type)].erase(node);
  node->flags_ &= static_cast<uint8_t>(~XMLNode::ListCachedFlag(type));
}

size_t XMLDocument::AllocatedBytes() const {
  return strings_.AllocatedBytes() + blocks_.size() * kBlockSize * sizeof(XMLNode) +
         blocks_.capacity() * sizeof(XMLNode*) + free_nodes_.capacity() * sizeof(XMLNode*);
}

}  // namespace tolvane::pdom
