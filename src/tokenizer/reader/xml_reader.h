// The pull tokenizer of the tokenizer family. It reads an XML document code unit by code unit
// through a text reader and hands out one token per ReadNextToken call, keeps the stack of
// open elements (the node path, names only: the token records are apart from it) and reads
// malformed input either as an error (StrictXML) or leniently as text. With WellFormed on top
// of StrictXML it checks the whole of XML 1.0 well-formedness: the document's structure, the
// internal subset (read whole), entity replacement text parsed as content, and it normalises
// attribute values and adds the subset's attribute defaults. A reference to an external
// parsed entity in content (never opened) is delivered as a kEntityReference token with the
// entity's name and an empty value: a skipped entity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/build_variant.h"
#include "platform/keyed_hash.h"
#include "platform/stream.h"
#include "tokenizer/reader/internal_subset.h"
#include "tokenizer/reader/open_element_stack.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_reader_token.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"

namespace TOLVANE_NAMESPACE::xml {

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
  int32_t NodePathCount() const { return open_elements_.Count(); }
  // Throws platform::ListIndexError outside 0..NodePathCount()-1. The view lasts until the
  // next ReadNextToken.
  std::u16string_view GetNodePath(int32_t index) const;
  std::u16string_view NodePath(int32_t index) const { return GetNodePath(index); }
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
  // Owns the object when the handle did (see text::EncodingHandle).
  void SetEncoding(text::EncodingHandle encoding);
  bool OwnsEncoding() const { return reader_.OwnsEncoding(); }
  bool ForceEncoding() const { return force_encoding_; }
  void SetForceEncoding(bool value) { force_encoding_ = value; }
  int64_t ApproxStreamPosition() const { return reader_.ApproxStreamPosition(); }
  int64_t StreamSize() const { return reader_.StreamSize(); }
  int64_t FilePosition() const { return reader_.FilePosition(); }
  int64_t LinePosition() const { return reader_.LinePosition(); }
  int64_t Line() const { return reader_.Line(); }
  const std::shared_ptr<text::TextParseError>& ParseError() const { return reader_.ParseError(); }
  // The internal subset of the document read with WellFormed on, or nullptr.
  const InternalSubset* Subset() const { return subset_read_ ? subset_.get() : nullptr; }
  // The name in the document type declaration read with WellFormed on, or empty.
  const std::u16string& DocTypeName() const { return doctype_name_; }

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

  // The dispatch of ReadNextToken, one routine per kind of place.
  bool ReadToken(XMLReaderToken*& out_token);
  bool DeliverPendingClose(XMLReaderToken*& out_token);
  bool ReadEnd();
  void ReadContentToken(char16_t c);
  // kAgain: lenient reading dropped a stray "/" or "?"; kFailed: an error, the caller's
  // token pointer stays as it was.
  enum class HeaderStep : uint8_t { kToken, kAgain, kFailed };
  HeaderStep ReadHeaderToken(char16_t c);
  // Each reading routine fills the current record; false asks ReadNextToken to dispatch
  // again (lenient recovery that drops a stray character).
  template <typename Pred>
  bool ReadName(Pred pred, char16_t& c, std::u16string& out);
  void ReadMarkup();
  void ReadMarkupAsText(std::u16string_view start, char16_t next);
  void ReadElementStart(char16_t c);
  // c, just read, is the first code unit of the attribute.
  void ReadAttribute(char16_t c);
  bool ReadAttributeValue(char16_t quote);
  // The run of a quoted value that needs nothing done, as Scan finds it at the start of the
  // decoded block, is appended to the main buffer.
  template <size_t (*Scan)(std::u16string_view, char16_t)>
  void AppendQuotedRun(char16_t quote) {
    const std::u16string_view rest = reader_.RemainingBlock();
    const size_t n = Scan(rest, quote);
    if (n > 0) {
      main_buffer_.WriteString(rest.substr(0, n));
      reader_.Consume(n);
    }
  }
  // The same at the start of a value, where a value that lies whole in the block, its
  // closing quote too, goes straight into the token instead (true, the quote consumed).
  template <size_t (*Scan)(std::u16string_view, char16_t)>
  bool TakeQuotedValue(char16_t quote) {
    const std::u16string_view rest = reader_.RemainingBlock();
    const size_t n = Scan(rest, quote);
    if (n < rest.size() && rest[n] == quote) {
      text::AssignUnits(reader_token_->token_value, rest.data(), n);
      reader_.Consume(n + 1);
      return true;
    }
    if (n > 0) {
      main_buffer_.WriteString(rest.substr(0, n));
      reader_.Consume(n);
    }
    return false;
  }
  void ReadUnquotedValue(char16_t c);
  void ReadText(bool clear);
  void ReadCloseElement();
  void CloseOpenElement(bool name_test);
  void TakeInnermost(XMLReaderTokenType type);
  bool PushOpenElement();
  void PopOpenElement();
  void ClearOpenElements();
  void ReadHeaderEnd();
  bool ReadHeaderCloseEnd();
  // A reference after "&" that the entity table or its number resolves: the value goes to
  // the main buffer, or into token as a reference token (true; the expansion budget may
  // have failed the document then). False leaves the raw reference to the caller.
  // The common references where they lie whole in the decoded block (ReadShortReference),
  // in one step: true when this one was, its code unit appended to the main buffer.
  bool TakeShortReference() {
    char16_t unit;
    const size_t length = ReadShortReference(reader_settings_, reader_.RemainingBlock(), unit);
    if (length == 0) return false;
    main_buffer_.WriteChar(unit);
    reader_.Consume(length);
    return true;
  }
  bool AppendResolvedReference(ReferenceResult& reference);
  bool TakeResolvedEntityToken(XMLReaderToken& token);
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
  // The encoding can no longer change: the bytes kept to decode the prolog again go.
  void SettleEncoding();
  void CountExpansion(size_t length);
  // The well-formedness level (xml_reader_wellformed.cc).
  bool IsWellFormed() const { return reader_settings_.WellFormed() && reader_settings_.StrictXML(); }
  bool ReadDetourToken(XMLReaderToken*& out_token);
  void CheckTokenWF();
  bool CheckEndWF();
  void CheckElementStartWF();
  void CheckAttributeWF(bool declaration);
  void CheckDeclarationEndWF();
  bool ReadAttributeValueWF(char16_t quote);
  bool ExpandAttributeEntityWF(const ReferenceResult& reference);
  bool MayExpandEntityWF(const DTDEntity& entity);
  bool AppendEntityTextWF(const DTDEntity& entity, int depth);
  bool ExpandEntityWF();
  void ReadEntityReferenceWF();
  bool StartEntityContent(const DTDEntity& entity);
  void AddAttributeDefaultsWF();
  void ReadDocTypeWF();
  void ReadCommentWF();
  void ReadProcessingInstructionContentWF(XMLReaderToken& token, char16_t c);
  bool EntityDeclarationRequired() const;
  XMLReader& Root() { return entity_root_ != nullptr ? *entity_root_ : *this; }

  XMLReaderSettings reader_settings_;
  XMLReaderTokenList* attribute_tokens_ = nullptr;
  OpenElementStack open_elements_;
  // The record of every token but the attributes that go to an attached list.
  XMLReaderToken token_;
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
  std::u16string open_name_key_;  // the name looked up, kept for its capacity
  // Replacement text delivered by references in this document, against the expansion budget.
  int64_t expanded_length_ = 0;
  std::u16string entity_value_;
  std::u16string entity_name_;
  std::u16string entity_raw_text_;

  // State of the well-formedness level. A detour is pending work that ReadNextToken serves
  // before reading on: tokens from an entity's replacement text, or attribute defaults.
  bool detour_ = false;
  bool fragment_ = false;  // this reader reads an entity's replacement text as content
  XMLReader* entity_root_ = nullptr;  // the reader of the document, for a fragment reader
  std::unique_ptr<XMLReader> entity_reader_;  // reused for each entity referenced in content
  bool entity_reader_active_ = false;
  std::vector<std::u16string> open_entities_;  // the chain being expanded (root only)
  std::unique_ptr<InternalSubset> subset_;
  bool subset_read_ = false;
  bool doctype_seen_ = false;
  std::u16string doctype_name_;
  bool external_subset_ = false;
  bool standalone_ = false;
  int declaration_step_ = 0;  // 1 version, 2 encoding, 3 standalone seen last
  bool declaration_version_ = false;
  std::vector<std::u16string> header_names_;  // the attribute names of the start tag
  int32_t header_name_count_ = 0;
  uint64_t header_name_bits_ = 0;
  static constexpr int32_t kWideTagNames = 64;
  std::unordered_set<std::u16string, platform::KeyedHasher> wide_tag_names_;
  bool wide_tag_active_ = false;
  std::vector<const DTDAttribute*> pending_defaults_;
  size_t pending_default_ = 0;
  XMLReaderToken default_token_;
  XMLReaderToken* pending_finish_ = nullptr;
  XMLReaderTokenType pending_finish_type_ = XMLReaderTokenType::kDocumentStart;
  const std::vector<DTDAttribute>* element_attributes_ = nullptr;
  XMLReaderToken skipped_token_;
  bool skipped_pending_ = false;
  bool at_document_start_ = true;  // no token yet: the place of the XML declaration
};

}  // namespace tolvane::xml
