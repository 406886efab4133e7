// The two interfaces of a pooled document, for code that takes "some XML document" without
// knowing its class: CustomXMLDocument holds what any document offers (declaration
// properties, the string table, loading and saving), XMLDocumentInterface adds the pooled
// DOM's nodes, ids and node factory. XMLDocument implements both; its implementations are
// final, so calls through the class itself stay direct.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "tokenizer/pdom/dom_types.h"

namespace TOLVANE_NAMESPACE::platform {
// Declarations are enough here because these types are only passed or returned by reference or
// pointer; a caller that uses their members includes their own headers.
class Stream;
}
namespace TOLVANE_NAMESPACE::text {
class Encoding;
class TextParseError;
}  // namespace tolvane::text
namespace TOLVANE_NAMESPACE::xml {
class XMLReader;
class XMLReaderSettings;
class XMLWriter;
class XMLWriterSettings;
struct XMLReaderToken;
}  // namespace tolvane::xml

namespace TOLVANE_NAMESPACE::pdom {

class XMLNode;

class CustomXMLDocument {
 public:
  // Virtual because deleting a document through an interface pointer must reach the destructor
  // that frees the node blocks.
  virtual ~CustomXMLDocument() = default;

  // XMLDocument derives this from the declaration's encoding name; a missing or unknown name, or a
  // number above 0xFFFF, gives the UTF-8 code page.
  virtual uint16_t CodePage() const = 0;
  virtual void SetCodePage(uint16_t code_page) = 0;
  virtual std::u16string Version() const = 0;
  // The declaration setters write an attribute of the XML declaration and first insert one as the
  // document node's first child if there is none.
  virtual void SetVersion(std::u16string_view value) = 0;
  virtual std::u16string Encoding() const = 0;
  virtual void SetEncoding(std::u16string_view value) = 0;
  virtual std::u16string StandAlone() const = 0;
  virtual void SetStandAlone(std::u16string_view value) = 0;
  virtual XMLWhiteSpaceHandling WhiteSpaceHandling() const = 0;
  virtual void SetWhiteSpaceHandling(XMLWhiteSpaceHandling value) = 0;
  virtual xml::XMLWriterSettings& WriterSettings() = 0;
  virtual const xml::XMLWriterSettings& WriterSettings() const = 0;
  virtual xml::XMLReaderSettings& ReaderSettings() = 0;
  virtual const xml::XMLReaderSettings& ReaderSettings() const = 0;
  // Counts attributes and detached nodes too, but not the document node: 10 records handed out
  // with 3 of them free gives 10 - 3 - 1 = 6.
  virtual uint64_t AbsoluteNodeCount() const = 0;
  virtual int32_t IndexOfString(std::u16string_view text) const = 0;
  // A negative id, as freed records carry, gives an empty string. Ids are good only until the next
  // Clear, which renews the table.
  virtual std::u16string GetString(int32_t id) const = 0;
  // Either way every XMLNode pointer becomes invalid: true releases the blocks, false keeps them
  // and hands the same records out again. Default arguments follow the static type, so an override
  // must repeat the same default.
  virtual void Clear(bool full_clear = true) = 0;
  virtual bool LoadFromReader(xml::XMLReader& reader, xml::XMLReaderToken*& io_reader_token) = 0;
  virtual bool LoadFromFile(const std::string& file_name,
                            text::Encoding* force_encoding = nullptr) = 0;
  virtual bool LoadFromStream(platform::Stream& stream,
                              text::Encoding* force_encoding = nullptr) = 0;
  virtual bool LoadFromXML(std::u16string_view xml) = 0;
  virtual bool LoadFromXML_UTF8(std::string_view xml) = 0;
  virtual bool LoadFromBuffer(const std::vector<uint8_t>& buffer,
                              text::Encoding* force_encoding = nullptr) = 0;
  virtual bool LoadFromBuffer(const void* buffer, int32_t buffer_length,
                              text::Encoding* force_encoding = nullptr) = 0;
  virtual void SaveToWriter(xml::XMLWriter& writer) const = 0;
  virtual void SaveToFile(const std::string& file_name) const = 0;
  virtual void SaveToStream(platform::Stream& stream) const = 0;
  virtual void SaveToXML(std::u16string& out) const = 0;
  virtual void SaveToXML(std::u16string& out, XMLIndentType indent_type) const = 0;
  virtual void SaveToXML_UTF8(std::string& out) const = 0;
  virtual void SaveToXML_UTF8(std::string& out, XMLIndentType indent_type) const = 0;
  virtual void SaveToBuffer(std::vector<uint8_t>& out) const = 0;
  virtual void SaveToBuffer(std::string& out) const = 0;
  virtual std::u16string XML() const = 0;
  virtual std::u16string XML(XMLIndentType indent_type) const = 0;
  virtual std::string XML_UTF8() const = 0;
  virtual std::string XML_UTF8(XMLIndentType indent_type) const = 0;
  // The reference is to the document's own pointer; copy the shared_ptr to keep an error past a
  // later load.
  virtual const std::shared_ptr<text::TextParseError>& ParseError() const = 0;
};

// Nodes are handed out as raw pointers into the document's storage, so callers must not delete
// them.
class XMLDocumentInterface : public CustomXMLDocument {
 public:
  virtual XMLNode* Node() const = 0;
  virtual XMLNode* DocumentElement() const = 0;
  virtual void SetDocumentElement(XMLNode* node) = 0;
  // The id is the record's position in the blocks, found by address, so the document node has 0; a
  // node of another document throws.
  virtual uint64_t GetNodeId(const XMLNode* node) const = 0;
  // Only the block number is checked: an unused id inside an existing block returns an empty
  // record, not null.
  virtual XMLNode* GetNodeById(uint64_t node_id) const = 0;
  virtual XMLNode* CreateAttribute(std::u16string_view name, std::u16string_view value) = 0;
  virtual XMLNode* CreateAttributeNS(std::u16string_view uri, std::u16string_view qualified_name,
                                     std::u16string_view value) = 0;
  virtual XMLNode* CreateElement(std::u16string_view node_name) = 0;
  virtual XMLNode* CreateElementNS(std::u16string_view uri, std::u16string_view qualified_name) = 0;
  virtual XMLNode* CreateXMLDeclaration() = 0;
  virtual XMLNode* CreateTextNode(std::u16string_view text) = 0;
  virtual XMLNode* CreateCDATASection(std::u16string_view data) = 0;
  // Throws unless the reader settings' entity list has the name, so custom entities must be
  // registered first.
  virtual XMLNode* CreateEntityReference(std::u16string_view name) = 0;
  virtual XMLNode* CreateComment(std::u16string_view text) = 0;
  virtual XMLNode* CreateDocType(std::u16string_view doc_type_raw_text) = 0;
  virtual XMLNode* CreateProcessingInstruction(std::u16string_view target,
                                               std::u16string_view content) = 0;
  // Adds under the document node, not under the document element.
  virtual XMLNode* AddChild(std::u16string_view element_name) = 0;
};

}  // namespace tolvane::pdom
