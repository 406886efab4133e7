// The pooled node record. Nodes are not objects of their own: they are small fixed-size
// records in blocks of 1024 owned by their document, handed out as plain pointers that
// stay valid until the node is deleted or the document cleared. Names and values are ids
// into the document's string table; links between records are 32-bit references (record
// id + 1, 0 for none), which keeps a record at 34 bytes. All operations on a node work
// through its owner document (xml_document.h, which defines the inline ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "tokenizer/pdom/dom_types.h"

namespace TOLVANE_NAMESPACE::platform {
class Stream;
}
namespace TOLVANE_NAMESPACE::text {
class Encoding;
}
namespace TOLVANE_NAMESPACE::xml {
class XMLReader;
class XMLWriter;
struct XMLReaderToken;
}  // namespace tolvane::xml

namespace TOLVANE_NAMESPACE::pdom {

class XMLDocument;
class XMLChildNodeList;

// Records per block of the node store.
inline constexpr size_t kNodeBlockSize = 1024;
class XMLNodeList;

class XMLNode {
 public:
  XMLNode() = delete;

  // Properties.
  XMLNodeType NodeType() const { return static_cast<XMLNodeType>(type_); }
  int32_t NodeNameId() const { return name_id_; }
  int32_t NodeValueId() const { return value_id_; }
  std::u16string NodeName() const;
  std::u16string NodeValue() const;
  void SetNodeValue(std::u16string_view value);
  std::u16string Text() const;
  void SetText(std::u16string_view value);
  std::u16string LocalName() const;
  std::u16string NameSpacePrefix() const;
  std::u16string NameSpaceURI() const;
  XMLPreserveWhiteSpace PreserveWhiteSpace() const {
    return static_cast<XMLPreserveWhiteSpace>(flags_ & kPreserveMask);
  }
  void SetPreserveWhiteSpace(XMLPreserveWhiteSpace value) {
    flags_ = static_cast<uint8_t>((flags_ & ~kPreserveMask) | static_cast<uint8_t>(value));
  }

  inline XMLNode* ParentNode() const;
  inline XMLNode* NextSibling() const;
  inline XMLNode* PreviousSibling() const;
  XMLDocument* OwnerDocument() const { return Owner(); }
  inline XMLNode* FirstChild() const;
  inline XMLNode* LastChild() const;
  inline XMLNode* FirstAttribute() const;
  inline XMLNode* LastAttribute() const;
  inline XMLNode* FirstCustomChild(XMLChildType type) const;
  inline XMLNode* LastCustomChild(XMLChildType type) const;

  // The cached list objects of the document (created on first use); AttributeNodes is
  // null for nodes other than elements and XML declarations.
  XMLChildNodeList* ChildNodes();
  XMLChildNodeList* AttributeNodes();
  int32_t AttributeCount();
  XMLNode* GetCustomChildFromBegin(int32_t index, XMLChildType type) const;

  // Walking.
  bool HasChildNodes() const { return first_[0] != 0; }
  bool HasAttributes() const { return first_[1] != 0; }
  bool GetNextChild(XMLNode*& io_child) const;
  bool GetPreviousChild(XMLNode*& io_child) const;
  bool GetNextAttribute(XMLNode*& io_attr) const;
  bool GetPreviousAttribute(XMLNode*& io_attr) const;
  bool FindChild(std::u16string_view name, XMLNode*& out_node) const;
  bool FindChildById(int32_t name_id, XMLNode*& out_node) const;
  bool GetElementsByTagName(std::u16string_view name,
                            std::shared_ptr<XMLNodeList>& out_node_list) const;

  // Attributes by name.
  bool FindAttributeById(int32_t name_id, XMLNode*& out_attr) const;
  bool FindAttribute(std::u16string_view name, XMLNode*& out_attr) const;
  bool FindAttribute(std::u16string_view name, std::u16string& out_value) const;
  bool HasAttribute(std::u16string_view name) const;
  std::u16string GetAttribute(std::u16string_view name) const;
  std::u16string GetAttributeDef(std::u16string_view name, std::u16string_view default_value) const;
  XMLNode* GetAttributeNode(std::u16string_view name) const;
  XMLNode* SetAttribute(std::u16string_view name, std::u16string_view value);
  XMLNode* AddAttribute(std::u16string_view name, std::u16string_view value);
  XMLNode* SetAttributeNode(XMLNode* attr);
  XMLNode* RemoveAttribute(XMLNode* old_attribute);
  void DeleteAttribute(XMLNode* attr);
  void DeleteAttribute(std::u16string_view name);
  void DeleteAttributes(bool destroy_list);

  // Namespaces.
  bool NameSpaceExists(std::u16string_view uri, std::u16string_view prefix) const;
  bool FindNameSpaceURIByPrefix(std::u16string_view prefix, std::u16string& out_uri) const;
  bool FindNameSpacePrefixesByURI(std::u16string_view uri,
                                  std::vector<std::u16string>& prefixes) const;
  bool FindAttributeNS(std::u16string_view uri, std::u16string_view local_name,
                       XMLNode*& out_attr) const;
  bool FindAttributeNS(std::u16string_view uri, std::u16string_view local_name,
                       std::u16string& out_value) const;
  bool HasAttributeNS(std::u16string_view uri, std::u16string_view local_name) const;
  std::u16string GetAttributeNS(std::u16string_view uri, std::u16string_view local_name) const;
  std::u16string GetAttributeNSDef(std::u16string_view uri, std::u16string_view local_name,
                                   std::u16string_view default_value) const;
  void DeleteAttributeNS(std::u16string_view uri, std::u16string_view local_name);
  XMLNode* SetAttributeNS(std::u16string_view uri, std::u16string_view qualified_name,
                          std::u16string_view value);
  bool GetElementsByTagNameNS(std::u16string_view uri, std::u16string_view local_name,
                              std::shared_ptr<XMLNodeList>& out_node_list) const;

  // Adding at the end of the child list.
  XMLNode* AddChild(std::u16string_view element_name);
  XMLNode* AddText(std::u16string_view text);
  XMLNode* AddCDATASection(std::u16string_view text);
  XMLNode* AddComment(std::u16string_view text);
  XMLNode* AddDocType(std::u16string_view doc_type_raw_text);
  XMLNode* AddProcessingInstruction(std::u16string_view target, std::u16string_view content);
  XMLNode* AddXMLDeclaration();
  XMLNode* AddEntityReference(std::u16string_view entity_name);

  // Inserting new nodes before a child of this node.
  XMLNode* InsertChild(std::u16string_view element_name, XMLNode* before);
  XMLNode* InsertText(std::u16string_view text, XMLNode* before);
  XMLNode* InsertCDATASection(std::u16string_view text, XMLNode* before);
  XMLNode* InsertComment(std::u16string_view text, XMLNode* before);
  XMLNode* InsertDocType(std::u16string_view doc_type_raw_text, XMLNode* before);
  XMLNode* InsertProcessingInstruction(std::u16string_view target, std::u16string_view content,
                                       XMLNode* before);
  XMLNode* InsertEntityReference(std::u16string_view entity_name, XMLNode* before);
  XMLNode* InsertXMLDeclaration(XMLNode* before);
  XMLNode* InsertAttribute(std::u16string_view name, std::u16string_view value,
                           XMLNode* before_attribute);
  XMLNode* InsertAttribute(std::u16string_view name, std::u16string_view value,
                           std::u16string_view before_attribute_name);

  // Moving existing nodes of the same document.
  XMLNode* AppendChild(XMLNode* new_child);
  XMLNode* InsertBefore(XMLNode* new_child, XMLNode* ref_child);
  XMLNode* ReplaceChild(XMLNode* new_child, XMLNode* old_child);
  XMLNode* RemoveChild(XMLNode* old_child);
  void RemoveSelfFromParent();

  // Deleting: the records go back to the document's free set.
  void DeleteSelf();
  void DeleteChild(XMLNode* child);
  void DeleteChildren(bool destroy_list);

  XMLNode* CloneNode(bool deep) const;
  void Normalize();

  // Selection by path.
  bool SelectNode(std::u16string_view xpath, XMLNode*& out_node);
  XMLNode* SelectNode(std::u16string_view xpath);
  XMLNode* SelectNodeDummy(std::u16string_view xpath);
  XMLNode* SelectNodeCreate(std::u16string_view node_name);
  bool SelectNodes(std::u16string_view xpath, std::shared_ptr<XMLNodeList>& out_node_list,
                   int32_t max_node_count = 0);
  std::shared_ptr<XMLNodeList> SelectNodes(std::u16string_view xpath, int32_t max_node_count = 0);

  // Loading into this node and saving it (xml_document_io.cc).
  bool LoadFromReader(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token,
                      XMLNode* break_when_ref_node_reached = nullptr);
  bool LoadFromStream(platform::Stream& stream, text::Encoding* force_encoding = nullptr);
  bool LoadFromFile(const std::string& file_name, text::Encoding* force_encoding = nullptr);
  bool LoadFromXML(std::u16string_view xml);
  bool LoadFromXML_UTF8(std::string_view xml);
  bool LoadFromBuffer(const std::vector<uint8_t>& buffer, text::Encoding* force_encoding = nullptr);
  bool LoadFromBuffer(const void* buffer, int32_t buffer_length,
                      text::Encoding* force_encoding = nullptr);
  void SaveToWriter(xml::XMLWriter& writer) const;
  void SaveToStream(platform::Stream& stream) const;
  void SaveToFile(const std::string& file_name) const;
  void SaveToBuffer(std::vector<uint8_t>& out_buffer) const;
  void SaveToBuffer(std::string& out_buffer) const;
  void SaveToXML(std::u16string& out_xml) const;
  void SaveToXML(std::u16string& out_xml, XMLIndentType indent_type) const;
  void SaveToXML_UTF8(std::string& out_xml) const;
  void SaveToXML_UTF8(std::string& out_xml, XMLIndentType indent_type) const;
  std::u16string XML() const;
  std::u16string XML(XMLIndentType indent_type) const;
  std::string XML_UTF8() const;
  std::string XML_UTF8(XMLIndentType indent_type) const;

 private:
  friend class XMLDocument;
  friend class XMLChildNodeList;
  friend class XMLAttributeIndex;

  static constexpr uint8_t kPreserveMask = 0x03;
  // Set while the document's list cache holds an object for this node's child or
  // attribute list, and while a namespace URI waits for the node's first append; they
  // spare the hash lookups on every append of a load.
  static constexpr uint8_t kChildListCached = 0x04;
  static constexpr uint8_t kAttrListCached = 0x08;
  static constexpr uint8_t kNameSpacePending = 0x10;
  // Which list of its parent the node is linked into; a node can have a parent without
  // being linked (the document's dummy node).
  static constexpr uint8_t kInAttributeList = 0x20;
  static constexpr uint8_t kLinked = 0x40;
  // Set while the document's attribute index serves this element (XMLAttributeIndex).
  static constexpr uint8_t kAttributeIndexed = 0x80;
  static uint8_t ListCachedFlag(XMLChildType type) {
    return type == XMLChildType::kChild ? kChildListCached : kAttrListCached;
  }

  void Init(uint32_t self, XMLNodeType type, int32_t name_id, int32_t value_id) {
    name_id_ = name_id;
    value_id_ = value_id;
    self_ = self;
    parent_ = 0;
    first_[0] = first_[1] = 0;
    next_ = prev_ = 0;
    type_ = static_cast<uint8_t>(type);
    flags_ = 0;
  }

  // The list primitives every operation goes through.
  void AppendCustomChild(XMLNode* child, XMLChildType type);
  void InsertCustomChild(XMLNode* child, XMLNode* before, XMLChildType type);
  void RemoveCustomChild(XMLNode* child, XMLChildType type);
  void DeleteCustomChildren(bool destroy_list, XMLChildType type);
  XMLChildType ListOf(const XMLNode* member) const;
  // Refuses to make a node its own ancestor (appending it below itself).
  void CheckNotAncestor(const XMLNode* new_child) const;
  void CheckSameDocument(const XMLNode* node) const;
  // Raises unless node may go into a list of that type: attributes into the attribute
  // list only, and only attributes there.
  static void CheckListKind(const XMLNode* node, XMLChildType list);
  bool PreservesWhiteSpace() const;
  // AddText with the preservation of this node already known (-1: not known, 0: no,
  // 1: yes), so that a load does not walk the ancestors for every text.
  XMLNode* AddTextKnowing(std::u16string_view text, int preserves);
  // The parts of LoadFromReader (xml_document_io.cc): the state a load keeps beside its
  // current node, the checks and clearing before the token loop, the loop, and the
  // read-out of the reader's error after it.
  class LoadState;
  XMLDocument* BeginLoad();
  void LoadTokens(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token, XMLNode* stop,
                  LoadState& state);
  bool EndLoad(const xml::XMLReader& reader, XMLDocument* doc);
  void ResolvePendingNameSpace(XMLNode* appended);
  void CandidateNameIds(std::u16string_view uri, std::u16string_view local_name,
                        std::vector<int32_t>& ids) const;
  void NormalizeOwnChildren();
  XMLNode* InsertCreated(XMLNode* created, XMLNode* before);
  // Pre-order over the child lists below this node (xml_node.cc): enter(node) is called on
  // each descendant and says whether to go into its children, leave() each time the walk
  // climbs out of the children of a node it went into (not out of this node's own).
  template <typename Enter, typename Leave>
  void WalkDescendants(Enter enter, Leave leave) const;

  // The owner is not stored in the record: it sits in front of the first record of each
  // block (XMLDocument::NewBlock), which the record finds from its own reference. That
  // spares 8 bytes of every node.
  // The record of a reference (null for 0).
  inline XMLNode* Link(uint32_t ref) const;
  XMLDocument* Owner() const {
    const size_t index = (self_ - 1) % kNodeBlockSize;
    const unsigned char* first =
        reinterpret_cast<const unsigned char*>(this) - index * sizeof(XMLNode);
    XMLDocument* owner;
    std::memcpy(&owner, first - sizeof(owner), sizeof(owner));
    return owner;
  }

  // What a walk along a list and a test of each member read (kind, name, value, the
  // reference and the next) comes first and within 18 bytes: a 34-byte record often
  // straddles two cache lines, and with these fields at both ends a sibling walk followed
  // by a pass over the members missed the cache on both lines of many records.
  uint8_t type_;
  uint8_t flags_;  // preserve white space and the cache flags above
  int32_t name_id_;
  int32_t value_id_;
  uint32_t self_;  // this record's reference
  uint32_t next_;  // 0 for the last of a list
  uint32_t parent_;
  uint32_t first_[2];  // by XMLChildType
  // The previous in the list; the first keeps the last here (a list is a ring backwards),
  // which spares a last-child field for each list: appending stays one step.
  uint32_t prev_;
} __attribute__((packed));

static_assert(sizeof(XMLNode) == 34, "the node record is packed");

}  // namespace tolvane::pdom
