// The pooled document: owner of the node blocks, the free set, the string table, the
// list caches, the attribute index, the reader and writer settings and the parse error of
// the last load. It builds itself from the tokenizer's tokens and saves itself through the
// XML writer (xml_document_io.cc); node operations are in xml_node.cc. Code that wants any
// document takes it through the interfaces of xml_document_interfaces.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/build_variant.h"
#include "tokenizer/pdom/dom_types.h"
#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/string_table.h"
#include "tokenizer/pdom/xml_document_interfaces.h"
#include "tokenizer/pdom/xml_node.h"

namespace TOLVANE_NAMESPACE::text {
class TextParseError;
}
namespace TOLVANE_NAMESPACE::xml {
class XMLReaderSettings;
class XMLWriterSettings;
}  // namespace tolvane::xml

namespace TOLVANE_NAMESPACE::pdom {

class XMLDocument : public XMLDocumentInterface {
 public:
  static constexpr size_t kBlockSize = kNodeBlockSize;

  explicit XMLDocument(std::u16string_view root_node_name = {}, bool add_utf8_declaration = false);
  ~XMLDocument() override;
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;

  void Clear(bool full_clear = true) final;

  // String table.
  int32_t IndexOfString(std::u16string_view text) const final { return strings_.IndexOf(text); }
  std::u16string GetString(int32_t id) const final;
  const StringTable& Strings() const { return strings_; }

  // Node factory: new detached nodes.
  XMLNode* CreateElement(std::u16string_view node_name) final;
  XMLNode* CreateAttribute(std::u16string_view name, std::u16string_view value) final;
  XMLNode* CreateTextNode(std::u16string_view text) final;
  XMLNode* CreateCDATASection(std::u16string_view data) final;
  XMLNode* CreateComment(std::u16string_view text) final;
  XMLNode* CreateDocType(std::u16string_view doc_type_raw_text) final;
  XMLNode* CreateProcessingInstruction(std::u16string_view target,
                                       std::u16string_view content) final;
  XMLNode* CreateXMLDeclaration() final;
  XMLNode* CreateEntityReference(std::u16string_view name) final;
  XMLNode* CreateElementNS(std::u16string_view uri, std::u16string_view qualified_name) final;
  XMLNode* CreateAttributeNS(std::u16string_view uri, std::u16string_view qualified_name,
                             std::u16string_view value) final;
  XMLNode* AddChild(std::u16string_view element_name) final;

  uint64_t GetNodeId(const XMLNode* node) const final;
  XMLNode* GetNodeById(uint64_t node_id) const final;

  // Properties.
  XMLNode* Node() const final { return blank_document_node_; }
  XMLNode* DocumentElement() const final;
  void SetDocumentElement(XMLNode* node) final;
  uint64_t AbsoluteNodeCount() const final;
  XMLWhiteSpaceHandling WhiteSpaceHandling() const final { return white_space_handling_; }
  void SetWhiteSpaceHandling(XMLWhiteSpaceHandling value) final { white_space_handling_ = value; }
  std::u16string Version() const final { return DeclarationAttribute(u"version"); }
  void SetVersion(std::u16string_view value) final { SetDeclarationAttribute(u"version", value); }
  std::u16string Encoding() const final { return DeclarationAttribute(u"encoding"); }
  void SetEncoding(std::u16string_view value) final { SetDeclarationAttribute(u"encoding", value); }
  std::u16string StandAlone() const final { return DeclarationAttribute(u"standalone"); }
  void SetStandAlone(std::u16string_view value) final {
    SetDeclarationAttribute(u"standalone", value);
  }
  uint16_t CodePage() const final;
  void SetCodePage(uint16_t code_page) final;
  xml::XMLWriterSettings& WriterSettings() final { return *writer_settings_; }
  const xml::XMLWriterSettings& WriterSettings() const final { return *writer_settings_; }
  xml::XMLReaderSettings& ReaderSettings() final { return *reader_settings_; }
  const xml::XMLReaderSettings& ReaderSettings() const final { return *reader_settings_; }
  const std::shared_ptr<text::TextParseError>& ParseError() const final { return parse_error_; }

  // The placeholders of node lists and selections.
  XMLNode* DummyNode();
  std::shared_ptr<XMLNodeList> DummyNodeList();

  // Loading into the document node (each clears the document first) and saving it.
  bool LoadFromReader(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token) final;
  bool LoadFromStream(platform::Stream& stream, text::Encoding* force_encoding = nullptr) final;
  bool LoadFromFile(const std::string& file_name, text::Encoding* force_encoding = nullptr) final;
  bool LoadFromXML(std::u16string_view xml) final;
  bool LoadFromXML_UTF8(std::string_view xml) final;
  bool LoadFromBuffer(const std::vector<uint8_t>& buffer,
                      text::Encoding* force_encoding = nullptr) final;
  bool LoadFromBuffer(const void* buffer, int32_t buffer_length,
                      text::Encoding* force_encoding = nullptr) final;
  void SaveToWriter(xml::XMLWriter& writer) const final { Node()->SaveToWriter(writer); }
  void SaveToStream(platform::Stream& stream) const final { Node()->SaveToStream(stream); }
  void SaveToFile(const std::string& file_name) const final { Node()->SaveToFile(file_name); }
  void SaveToBuffer(std::vector<uint8_t>& out) const final { Node()->SaveToBuffer(out); }
  void SaveToBuffer(std::string& out) const final { Node()->SaveToBuffer(out); }
  void SaveToXML(std::u16string& out) const final { Node()->SaveToXML(out); }
  void SaveToXML(std::u16string& out, XMLIndentType t) const final { Node()->SaveToXML(out, t); }
  void SaveToXML_UTF8(std::string& out) const final { Node()->SaveToXML_UTF8(out); }
  void SaveToXML_UTF8(std::string& out, XMLIndentType t) const final {
    Node()->SaveToXML_UTF8(out, t);
  }
  std::u16string XML() const final { return Node()->XML(); }
  std::u16string XML(XMLIndentType t) const final { return Node()->XML(t); }
  std::string XML_UTF8() const final { return Node()->XML_UTF8(); }
  std::string XML_UTF8(XMLIndentType t) const final { return Node()->XML_UTF8(t); }

  // Bytes held by the store and the string table, for memory reports.
  size_t AllocatedBytes() const;

 protected:
  // Returns a record and its subtree to the free set (without unlinking it from its
  // parent's list) and empties its lists; the walk is iterative.
  virtual void FreeNode(XMLNode* node);
  virtual void DoClear(bool full_clear);

 private:
  friend class XMLNode;
  friend class XMLChildNodeList;
  friend class XMLAttributeIndex;
  friend class XMLResNodeList;

  XMLNode* Ref(uint32_t ref) const {
    return ref == 0 ? nullptr : blocks_[(ref - 1) / kBlockSize] + (ref - 1) % kBlockSize;
  }
  XMLNode* CreateNode(XMLNodeType type, int32_t name_id, int32_t value_id);
  // A block of records with the references first_ref, first_ref + 1, ...
  XMLNode* NewBlock(uint64_t first_ref);
  XMLNode* CreateNode(XMLNodeType type, std::u16string_view name, std::u16string_view value) {
    int32_t value_id = strings_.Add(value);
    return CreateNode(type, strings_.Add(name), value_id);
  }
  void FreeOneRecord(XMLNode* node);
  XMLNode* Declaration() const;
  std::u16string DeclarationAttribute(std::u16string_view name) const;
  void SetDeclarationAttribute(std::u16string_view name, std::u16string_view value);
  XMLChildNodeList* CachedList(XMLNode* node, XMLChildType type) const;
  XMLChildNodeList* ListFor(XMLNode* node, XMLChildType type);
  void DestroyCachedList(XMLNode* node, XMLChildType type);
  void RecordPendingNameSpace(XMLNode* node, std::u16string_view uri);
  bool LoadIntoDocument(platform::Stream& stream, text::Encoding* force_encoding);

  bool loading_ = false;
  StringTable strings_;
  std::vector<XMLNode*> blocks_;
  std::vector<XMLNode*> free_nodes_;
  uint64_t free_count_ = 0;  // freed records, also those the free set had no room for
  std::unordered_map<const XMLNode*, std::unique_ptr<XMLChildNodeList>> temp_child_nodes_[2];
  std::unordered_map<const XMLNode*, int32_t> temp_name_space_uris_;
  XMLAttributeIndex temp_attribute_index_;
  uint64_t next_node_id_ = 0;
  uint64_t nodes_length_ = 0;
  XMLNode* blank_document_node_ = nullptr;
  XMLNode* dummy_node_ = nullptr;
  std::shared_ptr<XMLNodeList> dummy_node_list_;
  XMLWhiteSpaceHandling white_space_handling_ = XMLWhiteSpaceHandling::kPreserveInTextOnly;
  std::unique_ptr<xml::XMLWriterSettings> writer_settings_;
  std::unique_ptr<xml::XMLReaderSettings> reader_settings_;
  std::shared_ptr<text::TextParseError> parse_error_;
  // Reused by saving for narrow strings handed to the writer.
  mutable std::u16string scratch_[2];
};

// A linked record in the same block is found from this one's address alone, without the
// owner and its block table: most links of a loaded tree stay inside a block.
inline XMLNode* XMLNode::Link(uint32_t ref) const {
  if (ref == 0) return nullptr;
  if (((ref - 1) ^ (self_ - 1)) < kNodeBlockSize) {
    return const_cast<XMLNode*>(this) + (static_cast<int64_t>(ref) - static_cast<int64_t>(self_));
  }
  return Owner()->Ref(ref);
}
inline XMLNode* XMLNode::ParentNode() const { return Link(parent_); }
inline XMLNode* XMLNode::NextSibling() const { return Link(next_); }
// The first of a list keeps the last in prev_; the last is the one without a next.
inline XMLNode* XMLNode::PreviousSibling() const {
  XMLNode* prev = Link(prev_);
  return prev != nullptr && prev->next_ != 0 ? prev : nullptr;
}
inline XMLNode* XMLNode::FirstChild() const { return Link(first_[0]); }
inline XMLNode* XMLNode::LastChild() const { return LastCustomChild(XMLChildType::kChild); }
inline XMLNode* XMLNode::FirstAttribute() const { return Link(first_[1]); }
inline XMLNode* XMLNode::LastAttribute() const { return LastCustomChild(XMLChildType::kAttribute); }
inline XMLNode* XMLNode::FirstCustomChild(XMLChildType type) const {
  return Link(first_[static_cast<int>(type)]);
}
inline XMLNode* XMLNode::LastCustomChild(XMLChildType type) const {
  XMLNode* first = FirstCustomChild(type);
  return first == nullptr ? nullptr : first->Link(first->prev_);
}

}  // namespace tolvane::pdom
