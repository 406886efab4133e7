// The compact XML document: reads XML over 8-bit strings in one forward pass, either
// only raising events (SAX mode) or also building the node tree of xml_node.h (DOM mode),
// and writes the tree back.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compactxml/string_list.h"
#include "compactxml/xml_node.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::compact {

enum class XMLDocOption : uint8_t { kNodeAutoCreate, kNodeAutoIndent };
enum class XMLParseOption : uint8_t { kPreserveWhiteSpace, kIgnoreXMLReferences };

// A set of enumeration values, one bit each.
template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E value : values) Include(value);
  }
  constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
  constexpr void Include(E value) { bits_ |= Bit(value); }
  constexpr void Exclude(E value) { bits_ &= ~Bit(value); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const EnumSet&) const = default;

 private:
  static constexpr uint32_t Bit(E value) { return 1u << static_cast<uint32_t>(value); }
  uint32_t bits_ = 0;
};

using XMLDocOptions = EnumSet<XMLDocOption>;
using XMLParseOptions = EnumSet<XMLParseOption>;

// Event handlers; an empty one is skipped. The strings are valid during the call only,
// and so is the attribute list, which the parser refills for every start tag.
using XMLParseDocument = std::function<void(XMLDocument& sender)>;
using XMLParseProcessingInstructionEvent =
    std::function<void(XMLDocument& sender, const std::string& path, const std::string& target,
                       const std::string& data)>;
using XMLParseStartElementEvent =
    std::function<void(XMLDocument& sender, const std::string& path, const std::string& name,
                       const Strings& attributes)>;
using XMLParseEndElementEvent =
    std::function<void(XMLDocument& sender, const std::string& path, const std::string& name)>;
using XMLParseTextEvent =
    std::function<void(XMLDocument& sender, const std::string& path, const std::string& str)>;

class XMLDocument {
 public:
  // An empty document; with active false it holds no tree at all.
  explicit XMLDocument(bool active = true);
  // An active document holding the declaration (version 1.0, the encoding, standalone
  // yes) and one empty element root_name.
  XMLDocument(std::string_view root_name, std::string_view encoding);
  ~XMLDocument();
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;

  // Frees the tree and starts again as the two-argument constructor does.
  void Clear(std::string_view root_name, std::string_view encoding);

  bool Active() const { return document_node_ != nullptr; }
  void SetActive(bool active);

  // SAX mode frees the tree, leaves the document inactive and only raises events; DOM
  // mode parses into a new document node. Parsing starts at the stream's position.
  void LoadFromStream(platform::Stream& stream, bool sax_mode = false);
  void LoadFromFile(const std::string& file_name, bool sax_mode = false);
  void LoadFromXML(std::string_view xml, bool sax_mode = false);
  void SaveToStream(platform::Stream& stream) const;
  void SaveToFile(const std::string& file_name) const;
  void SaveToXML(std::string& xml) const;

  // Raises "No active document" when inactive.
  XMLDocumentNode* Node() const;
  XMLNodeList* ChildNodes() const;
  XMLNode* DocumentElement() const;
  bool IsEmptyDoc() const;

  XMLNode* AddChild(std::string_view tag_name);
  // A free node (in no list); nullptr for kEntityRef and kDocFragment.
  std::unique_ptr<XMLNode> CreateNode(std::string_view name_or_data,
                                      XMLNodeType node_type = XMLNodeType::kElement,
                                      std::string_view addl_data = {});
  std::unique_ptr<XMLNode> CreateElement(std::string_view tag_or_data);

  // The pseudo-attributes of the declaration (the first child, a processing instruction
  // "xml"); writing one rebuilds the declaration.
  std::string Version() const { return DeclarationValue("version"); }
  std::string Encoding() const { return DeclarationValue("encoding"); }
  std::string StandAlone() const { return DeclarationValue("standalone"); }
  void SetVersion(std::string_view value);
  void SetEncoding(std::string_view value);
  void SetStandAlone(std::string_view value);

  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }
  const std::string& NodeIndentStr() const { return node_indent_str_; }
  void SetNodeIndentStr(std::string_view value) { node_indent_str_.assign(value); }
  XMLDocOptions Options() const { return options_; }
  void SetOptions(XMLDocOptions options) { options_ = options; }
  XMLParseOptions ParseOptions() const { return parse_options_; }
  void SetParseOptions(XMLParseOptions options) { parse_options_ = options; }
  const std::string& PathSeparator() const { return path_separator_; }
  void SetPathSeparator(std::string_view value) { path_separator_.assign(value); }

  const XMLParseProcessingInstructionEvent& OnParseProcessingInstruction() const {
    return on_parse_processing_instruction_;
  }
  void SetOnParseProcessingInstruction(XMLParseProcessingInstructionEvent handler) {
    on_parse_processing_instruction_ = std::move(handler);
  }
  const XMLParseDocument& OnParseStartDocument() const { return on_parse_start_document_; }
  void SetOnParseStartDocument(XMLParseDocument handler) {
    on_parse_start_document_ = std::move(handler);
  }
  const XMLParseDocument& OnParseEndDocument() const { return on_parse_end_document_; }

  // Where the last load of this document (or of one of its nodes) failed: the stream
  // offset of the markup or text it was reading when it raised XMLDocError, -1 when the
  // last load did not raise it. The error's message carries no position.
  int64_t ParseErrorOffset() const { return parse_error_offset_; }
  void SetOnParseEndDocument(XMLParseDocument handler) {
    on_parse_end_document_ = std::move(handler);
  }
  const XMLParseStartElementEvent& OnParseStartElement() const { return on_parse_start_element_; }
  void SetOnParseStartElement(XMLParseStartElementEvent handler) {
    on_parse_start_element_ = std::move(handler);
  }
  const XMLParseEndElementEvent& OnParseEndElement() const { return on_parse_end_element_; }
  void SetOnParseEndElement(XMLParseEndElementEvent handler) {
    on_parse_end_element_ = std::move(handler);
  }
  const XMLParseTextEvent& OnParseText() const { return on_parse_text_; }
  void SetOnParseText(XMLParseTextEvent handler) { on_parse_text_ = std::move(handler); }
  const XMLParseTextEvent& OnParseComment() const { return on_parse_comment_; }
  void SetOnParseComment(XMLParseTextEvent handler) { on_parse_comment_ = std::move(handler); }
  const XMLParseTextEvent& OnParseCData() const { return on_parse_cdata_; }
  void SetOnParseCData(XMLParseTextEvent handler) { on_parse_cdata_ = std::move(handler); }

 private:
  friend class Parser;
  friend class LoadScope;

  // Frees the tree; while a load runs, the tree is kept until the load ends instead.
  void ReleaseTree();
  XMLNode* Declaration() const;
  std::string DeclarationValue(std::string_view name) const;
  void WriteDeclaration(std::string_view version, std::string_view encoding,
                        std::string_view standalone);

  int32_t tag_ = 0;
  std::unique_ptr<XMLDocumentNode> document_node_;
  std::string node_indent_str_ = "  ";
  XMLDocOptions options_;
  XMLParseOptions parse_options_;
  std::string path_separator_ = ".";
  XMLParseProcessingInstructionEvent on_parse_processing_instruction_;
  XMLParseDocument on_parse_start_document_;
  XMLParseDocument on_parse_end_document_;
  XMLParseStartElementEvent on_parse_start_element_;
  XMLParseEndElementEvent on_parse_end_element_;
  XMLParseTextEvent on_parse_text_;
  XMLParseTextEvent on_parse_comment_;
  XMLParseTextEvent on_parse_cdata_;
  // A handler may clear or reload the document while a load is building into its tree;
  // that tree then waits here until the last running load has ended.
  int loads_running_ = 0;
  int64_t parse_error_offset_ = -1;
  std::vector<std::unique_ptr<XMLDocumentNode>> released_trees_;
};

// The value of a pseudo-attribute in a declaration's data: the text between the first
// quote after the name and the next quote of either kind; empty when absent.
std::string DeclarationAttribute(std::string_view data, std::string_view name);

}  // namespace tolvane::compact
