// The pull tokenizer of the tokenizer family. It reads an XML document code unit by code unit
// through a text reader and hands out one token per ReadNextToken call, keeps the stack of
// open elements (the node path) and reads malformed input either as an error (StrictXML) or
// leniently as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/keyed_hash.h"
#include "platform/stream.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_reader_token.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"

namespace tolvane::xml {

class XMLReader {
 public:
  XMLReader();
  XMLReader(platform::Stream& stream, text::Encoding* force_encoding);
  ~XMLReader();
  XMLReader(const XMLReader&) = delete;
  XMLReader& operator=(const XMLReader&) = delete;

  // Each Init attaches a new input and resets the reading state. Without a forced encoding a
  // byte-order mark decides, otherwise UTF-8 until the XML declaration names another one.
  void InitStream(platform::Stream& stream, text::Encoding* force_encoding = nullptr);
  void InitFile(const std::string& file_name, text::Encoding* force_encoding = nullptr);
  void InitBuffer(const void* buffer, int64_t buffer_length,
                  text::Encoding* force_encoding = nullptr);
  void InitBuffer(const text::ByteArray& buffer, text::Encoding* force_encoding = nullptr);
  void InitXML(std::u16string_view xml);
  void InitXML_UTF8(std::string_view xml);
  void ReleaseDocument();

  // True with out_token set to the next token; false at the end of the document or after a
  // parse error (then see ParseError). The record is valid until the next call.
  bool ReadNextToken(XMLReaderToken*& out_token);

  // Attribute tokens go to this list (one record per attribute of the current start tag)
  // instead of a scratch record; nullptr detaches it. The list is not owned.
  void SetAttributeTokens(XMLReaderTokenList* attribute_tokens);
  XMLReaderTokenList* AttributeTokens() const { return attribute_tokens_; }

  // The names of the open elements, outermost first.
  int32_t NodePathCount() const { return open_element_tokens_.Count(); }
  // Throws platform::ListIndexError outside 0..NodePathCount()-1.
  const std::u16string& GetNodePath(int32_t index) const;
  const std::u16string& NodePath(int32_t index) const { return GetNodePath(index); }
  void NodePathAssignTo(std::vector<std::u16string>& node_path) const;
  std::u16string NodePathAsString() const;
  bool NodePathMatch(const std::vector<std::u16string>& node_path) const;
  bool NodePathMatch(std::initializer_list<std::u16string_view> node_path) const;
  bool NodePathMatch(std::u16string_view node_path) const;
  bool RefIsChildOfNodePath(const std::vector<std::u16string>& ref_node_path) const;
  bool RefIsChildOfNodePath(std::initializer_list<std::u16string_view> ref_node_path) const;
  bool RefIsParentOfNodePath(const std::vector<std::u16string>& ref_node_path) const;
  bool RefIsParentOfNodePath(std::initializer_list<std::u16string_view> ref_node_path) const;

  XMLReaderSettings& ReaderSettings() { return reader_settings_; }
  const XMLReaderSettings& ReaderSettings() const { return reader_settings_; }
  text::Encoding* Encoding() const { return reader_.Encoding(); }
  void SetEncoding(text::Encoding* encoding);
  bool OwnsEncoding() const { return reader_.OwnsEncoding(); }
  void SetOwnsEncoding(bool value) { reader_.SetOwnsEncoding(value); }
  bool ForceEncoding() const { return force_encoding_; }
  void SetForceEncoding(bool value) { force_encoding_ = value; }
  int64_t ApproxStreamPosition() const { return reader_.ApproxStreamPosition(); }
  int64_t StreamSize() const { return reader_.StreamSize(); }
  int64_t FilePosition() const { return reader_.FilePosition(); }
  int64_t LinePosition() const { return reader_.LinePosition(); }
  int64_t Line() const { return reader_.Line(); }
  const std::shared_ptr<text::TextParseError>& ParseError() const { return reader_.ParseError(); }

 private:
  void ResetReaderState(text::Encoding* force_encoding);
  bool IsStrict() const { return reader_settings_.StrictXML(); }
  bool Read(char16_t& c) { return reader_.ReadNextChar(c); }
  bool HasError() const { return reader_.ParseError() != nullptr; }
  // Defined here: the markup routines in another file raise through it too.
  template <typename Error, typename... Args>
  void Fail(const char* format, const Args&... args) {
    reader_.template RaiseExceptionFmt<Error>(format, args...);
  }

  // Each reading routine fills the current record; false asks ReadNextToken to dispatch
  // again (lenient recovery that drops a stray character).
  template <typename Pred>
  bool ReadName(Pred pred, char16_t& c, std::u16string& out);
  void ReadMarkup();
  void ReadElementStart(char16_t c);
  void ReadAttribute();
  bool ReadAttributeValue(char16_t quote);
  void ReadUnquotedValue(char16_t c);
  void ReadText(bool clear);
  void ReadCloseElement();
  void CloseOpenElement(bool name_test);
  void PushOpenElement();
  void PopOpenElement();
  void ClearOpenElements();
  void ReadHeaderEnd();
  bool ReadHeaderCloseEnd();
  void ExpandEntity();
  void ReadEntityReference();
  void DeliverMainBuffer(XMLReaderTokenType type);
  // Markup sections, processing instructions and the encoding switch.
  void ReadDelimitedSection(XMLReaderTokenType type, std::u16string_view opening,
                            bool subset_allowed, bool white_space_required,
                            std::u16string_view closing);
  void ReadInternalSubset();
  void ReadProcessingInstruction();
  void ApplyDeclaredEncoding(const std::u16string& value);
  void CountExpansion(size_t length);

  XMLReaderSettings reader_settings_;
  XMLReaderTokenList* attribute_tokens_ = nullptr;
  XMLReaderTokenList open_element_tokens_;
  text::TextReader reader_;
  bool allow_set_encoding_from_file_ = false;
  XMLReaderTokenType last_token_type_ = XMLReaderTokenType::kDocumentStart;
  bool document_element_found_ = false;
  bool force_encoding_ = false;
  int32_t elements_to_close_ = 0;
  XMLReaderToken* reader_token_ = nullptr;
  text::TextBuffer main_buffer_;
  text::TextBuffer entity_buffer_;
  // Lenient end-tag recovery looks the end tag's name up among the open elements. A count per
  // open name, made at the first mismatch of a document and kept up from then on, spares
  // that search when the name is not open at all, so stray end tags never cost depth x tags.
  // The names come from the document: keyed hash.
  std::unordered_map<std::u16string, int32_t, platform::KeyedHasher> open_name_counts_;
  bool open_names_indexed_ = false;
  // Replacement text delivered by references in this document, against the expansion budget.
  int64_t expanded_length_ = 0;
  std::u16string entity_value_;
  std::u16string entity_name_;
  std::u16string entity_raw_text_;
};

}  // namespace tolvane::xml
