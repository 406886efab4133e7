// The SAX parser of the tokenizer family: it reads a whole document with the tokenizer and
// reports it as events to the handlers that are assigned, keeping no document. The
// attributes of an element reach the start-element handler as SAXAttributes, a view onto the
// tokenizer's attribute tokens with lookup by name, iteration and an enumerator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/stream.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_token.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/hashed_strings.h"

namespace TOLVANE_NAMESPACE::xml {

class SAXParser;
class SAXAttributeEnum;

// One attribute: the address of the attribute's token record, valid until the list is
// refilled for the next element.
using SAXAttribute = XMLReaderToken;

class SAXAttributes {
 public:
  SAXAttributes();
  SAXAttributes(const SAXAttributes&) = delete;
  SAXAttributes& operator=(const SAXAttributes&) = delete;

  int32_t Count() const { return attribute_tokens_.Count(); }
  // Throws platform::ListIndexError outside 0..Count()-1 (an enumerator's Current before its
  // first MoveNext included).
  SAXAttribute* GetAttributeItem(int32_t index) const;
  SAXAttribute* Items(int32_t index) const { return GetAttributeItem(index); }

  // Lookups give the first attribute with exactly that name.
  int32_t IndexOf(std::u16string_view attr_name) const;
  bool Has(std::u16string_view attr_name) const { return IndexOf(attr_name) >= 0; }
  bool Find(std::u16string_view attr_name, std::u16string& out_attr_value) const;
  std::u16string Get(std::u16string_view attr_name) const;
  std::u16string GetDef(std::u16string_view attr_name, std::u16string_view default_value) const;

  SAXAttribute* First() const;
  SAXAttribute* Last() const;
  // Step through the attributes; from nullptr GetNext gives the first and GetPrevious the last.
  bool GetNext(SAXAttribute*& io_attr_enum) { return StepIterator(io_attr_enum, 1); }
  bool GetPrevious(SAXAttribute*& io_attr_enum) { return StepIterator(io_attr_enum, -1); }
  std::unique_ptr<SAXAttributeEnum> GetEnumerator() const;

  // Range-for over the attributes, yielding SAXAttribute*.
  class Iterator {
   public:
    Iterator(const SAXAttributes* list, int32_t index) : list_(list), index_(index) {}
    SAXAttribute* operator*() const { return list_->GetAttributeItem(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const SAXAttributes* list_;
    int32_t index_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, Count()); }

  // Prepares lookups for the current element: past 256 attributes through a hash index.
  void CreateIndex();
  XMLReaderTokenList& AttributeTokens() { return attribute_tokens_; }
  // Whether names chosen to collide moved the index to the keyed hash.
  bool IndexUsesKeyedHash() const { return index_.UsesKeyedHash(); }

 private:
  bool StepIterator(SAXAttribute*& p, int32_t step);

  XMLReaderTokenList attribute_tokens_;
  // The hash index numbers its entries 0, 1, 2 ... and skips a name it holds already, so
  // after a repeated name its entry numbers are no longer attribute positions: entry n is
  // the attribute at index_positions_[n].
  std::vector<int32_t> index_positions_;
  text::VirtualHashIndex index_;
  bool index_used_ = false;
  int32_t iterator_current_ = -1;
};

class SAXAttributeEnum {
 public:
  explicit SAXAttributeEnum(const SAXAttributes& sax_attributes)
      : sax_attributes_(&sax_attributes) {}
  bool MoveNext() {
    if (index_ < sax_attributes_->Count() - 1) {
      ++index_;
      return true;
    }
    return false;
  }
  SAXAttribute* GetCurrent() const { return sax_attributes_->GetAttributeItem(index_); }
  SAXAttribute* Current() const { return GetCurrent(); }

 private:
  int32_t index_ = -1;
  const SAXAttributes* sax_attributes_;
};

using SAXNotifyEvent = std::function<void(SAXParser& sender)>;
using SAXTextEvent = std::function<void(SAXParser& sender, const std::u16string& text)>;
using SAXStartElementEvent =
    std::function<void(SAXParser& sender, const std::u16string& name, SAXAttributes& attributes)>;
using SAXEndElementEvent = std::function<void(SAXParser& sender, const std::u16string& name)>;
using SAXProcessingInstructionEvent = std::function<void(
    SAXParser& sender, const std::u16string& target, const std::u16string& content)>;

class SAXParser {
 public:
  SAXParser();
  ~SAXParser();
  SAXParser(const SAXParser&) = delete;
  SAXParser& operator=(const SAXParser&) = delete;

  // Each parse returns true unless the tokenizer stored a parse error (then in ParseError).
  // Without a forced encoding a byte-order mark decides, else the XML declaration, else UTF-8.
  bool ParseStream(platform::Stream& stream, text::Encoding* force_encoding = nullptr);
  bool ParseFile(const std::string& file_name, text::Encoding* force_encoding = nullptr);
  bool ParseXML(std::u16string_view xml);
  bool ParseXML_UTF8(std::string_view xml);
  bool ParseBuffer(const void* buffer, int64_t buffer_length,
                   text::Encoding* force_encoding = nullptr);
  bool ParseBuffer(const text::ByteArray& buffer, text::Encoding* force_encoding = nullptr);

  // Meant for handlers: the events of the current token finish, then reading stops.
  void StopParsing() { stop_parsing_ = true; }
  bool ParsingStopped() const { return stop_parsing_; }
  const std::shared_ptr<text::TextParseError>& ParseError() const { return parse_error_; }

  const SAXNotifyEvent& OnStartDocument() const { return on_start_document_; }
  void SetOnStartDocument(SAXNotifyEvent handler) { on_start_document_ = std::move(handler); }
  const SAXNotifyEvent& OnEndDocument() const { return on_end_document_; }
  void SetOnEndDocument(SAXNotifyEvent handler) { on_end_document_ = std::move(handler); }
  const SAXTextEvent& OnCharacters() const { return on_characters_; }
  void SetOnCharacters(SAXTextEvent handler) { on_characters_ = std::move(handler); }
  const SAXTextEvent& OnComment() const { return on_comment_; }
  void SetOnComment(SAXTextEvent handler) { on_comment_ = std::move(handler); }
  const SAXProcessingInstructionEvent& OnProcessingInstruction() const {
    return on_processing_instruction_;
  }
  void SetOnProcessingInstruction(SAXProcessingInstructionEvent handler) {
    on_processing_instruction_ = std::move(handler);
  }
  const SAXStartElementEvent& OnStartElement() const { return on_start_element_; }
  void SetOnStartElement(SAXStartElementEvent handler) { on_start_element_ = std::move(handler); }
  const SAXEndElementEvent& OnEndElement() const { return on_end_element_; }
  void SetOnEndElement(SAXEndElementEvent handler) { on_end_element_ = std::move(handler); }
  // With WellFormed: a reference to an external parsed entity (which is never opened), or
  // to an undeclared one where the document allows that; the text is the entity's name.
  const SAXTextEvent& OnSkippedEntity() const { return on_skipped_entity_; }
  void SetOnSkippedEntity(SAXTextEvent handler) { on_skipped_entity_ = std::move(handler); }

  // With WellFormed, after a document type declaration was read: its internal subset (else
  // nullptr), valid until the next parse.
  const InternalSubset* Subset() const { return reader_->Subset(); }
  const std::u16string& DocTypeName() const { return reader_->DocTypeName(); }

  XMLReaderSettings& ReaderSettings() { return reader_->ReaderSettings(); }
  int64_t ApproxStreamPosition() const { return reader_->ApproxStreamPosition(); }
  int64_t StreamSize() const { return reader_->StreamSize(); }

  // The node path of the tokenizer, meaningful inside handlers.
  int32_t NodePathCount() const { return reader_->NodePathCount(); }
  std::u16string_view GetNodePath(int32_t index) const { return reader_->GetNodePath(index); }
  std::u16string_view NodePath(int32_t index) const { return reader_->NodePath(index); }
  void NodePathAssignTo(std::vector<std::u16string>& node_path) const {
    reader_->NodePathAssignTo(node_path);
  }
  std::u16string NodePathAsString() const { return reader_->NodePathAsString(); }
  bool NodePathMatch(const std::vector<std::u16string>& node_path) const {
    return reader_->NodePathMatch(node_path);
  }
  bool NodePathMatch(std::initializer_list<std::u16string_view> node_path) const {
    return reader_->NodePathMatch(node_path);
  }
  bool NodePathMatch(std::u16string_view node_path) const {
    return reader_->NodePathMatch(node_path);
  }
  bool RefIsChildOfNodePath(const std::vector<std::u16string>& ref_node_path) const {
    return reader_->RefIsChildOfNodePath(ref_node_path);
  }
  bool RefIsChildOfNodePath(std::initializer_list<std::u16string_view> ref_node_path) const {
    return reader_->RefIsChildOfNodePath(ref_node_path);
  }
  bool RefIsParentOfNodePath(const std::vector<std::u16string>& ref_node_path) const {
    return reader_->RefIsParentOfNodePath(ref_node_path);
  }
  bool RefIsParentOfNodePath(std::initializer_list<std::u16string_view> ref_node_path) const {
    return reader_->RefIsParentOfNodePath(ref_node_path);
  }

 private:
  bool ParseDocument();

  std::unique_ptr<XMLReader> reader_;
  bool data_read_ = false;
  bool stop_parsing_ = false;
  SAXNotifyEvent on_start_document_;
  SAXNotifyEvent on_end_document_;
  SAXTextEvent on_characters_;
  SAXTextEvent on_comment_;
  SAXProcessingInstructionEvent on_processing_instruction_;
  SAXStartElementEvent on_start_element_;
  SAXEndElementEvent on_end_element_;
  SAXTextEvent on_skipped_entity_;
  std::shared_ptr<text::TextParseError> parse_error_;
};

}  // namespace tolvane::xml
