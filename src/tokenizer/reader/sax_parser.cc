/*
 * Drives an XMLReader over one document and turns its tokens into calls of the assigned handlers.
 * The Parse overloads wrap their input in a stream and end in ParseStream, which binds the reader
 * to it and runs the token loop in ParseDocument. During that loop the reader fills the token list
 * inside one SAXAttributes object, which is reused for each element. CreateIndex has to run after
 * the list is filled and before a handler looks up names, since IndexOf trusts the index state it
 * left.
 */
#include "tokenizer/reader/sax_parser.h"

#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

using Type = XMLReaderTokenType;

// ---------------------------------------------------------------------------------------
// Attributes

SAXAttributes::SAXAttributes()
    : index_(
          [this](int32_t entry) {
            // The index reads names through the token list, so an entry must have its place in
            // index_positions_ before it is read. Both callbacks capture this, which ties the
            // index to this one object.
            return std::u16string_view(
                attribute_tokens_.At(index_positions_[static_cast<size_t>(entry)])->token_name);
          },
          [this](int32_t entry, std::u16string_view text) {
            return attribute_tokens_.At(index_positions_[static_cast<size_t>(entry)])->token_name ==
                   text;
          }) {}

SAXAttribute* SAXAttributes::GetAttributeItem(int32_t index) const {
  // Spare records past Count() hold attributes of earlier elements: not the current ones.
  if (index < 0 || index >= Count()) {
    throw platform::ListIndexError(text::messages::kListIndexOutOfRange);
  }
  return attribute_tokens_.At(index);
}

int32_t SAXAttributes::IndexOf(std::u16string_view attr_name) const {
  if (index_used_) {
    const int32_t entry = index_.IndexOf(attr_name);
    // Entry numbers skip repeats. In miniature, the names a, b, a, c make entries 0, 1, 2 with
    // index_positions_ {0, 1, 3}, so c is entry 2 but attribute 3.
    return entry < 0 ? -1 : index_positions_[static_cast<size_t>(entry)];
  }
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    if (attribute_tokens_.At(i)->token_name == attr_name) return i;
  }
  return -1;
}

bool SAXAttributes::Find(std::u16string_view attr_name, std::u16string& out_attr_value) const {
  int32_t index = IndexOf(attr_name);
  if (index < 0) {
    out_attr_value.clear();
    return false;
  }
  out_attr_value = attribute_tokens_.At(index)->token_value;
  return true;
}

// A missing attribute and one with an empty value give the same result here; Find and Has tell
// them apart.
std::u16string SAXAttributes::Get(std::u16string_view attr_name) const {
  int32_t index = IndexOf(attr_name);
  return index < 0 ? std::u16string() : attribute_tokens_.At(index)->token_value;
}

std::u16string SAXAttributes::GetDef(std::u16string_view attr_name,
                                     std::u16string_view default_value) const {
  int32_t index = IndexOf(attr_name);
  return index < 0 ? std::u16string(default_value) : attribute_tokens_.At(index)->token_value;
}

SAXAttribute* SAXAttributes::First() const {
  return Count() > 0 ? attribute_tokens_.At(0) : nullptr;
}

SAXAttribute* SAXAttributes::Last() const {
  return Count() > 0 ? attribute_tokens_.At(Count() - 1) : nullptr;
}

std::unique_ptr<SAXAttributeEnum> SAXAttributes::GetEnumerator() const {
  return std::make_unique<SAXAttributeEnum>(*this);
}

void SAXAttributes::CreateIndex() {
  const int32_t count = Count();
  // 256 attributes are still scanned in order and 257 are indexed. On the early return the old
  // index contents stay, unread because index_used_ is false.
  index_used_ = count > 256;
  if (!index_used_) return;
  index_.Clear(count);
  index_positions_.clear();
  for (int32_t i = 0; i < count; ++i) {
    // The position is in place before the entry is made, so that a growth of the index,
    // which reads the names of its entries, finds it.
    index_positions_.push_back(i);
    bool new_entry = false;
    index_.Add(attribute_tokens_.At(i)->token_name, new_entry);
    if (!new_entry) index_positions_.pop_back();  // a repeated name keeps its first position
  }
}

// The caller's pointer is the real cursor; iterator_current_ only remembers its position, to save
// a search on each step.
bool SAXAttributes::StepIterator(SAXAttribute*& p, int32_t step) {
  const int32_t count = Count();
  if (count == 0) {
    p = nullptr;
    return false;
  }
  if (p == nullptr) {
    iterator_current_ = step < 0 ? count - 1 : 0;
    p = attribute_tokens_.At(iterator_current_);
    return true;
  }
  // The remembered position is wrong when two loops over the list interleave or the caller passes
  // another attribute, so the pointer is searched for again. If it is not among the current
  // attributes, the step fails and p stays as it was.
  if (iterator_current_ < 0 || iterator_current_ >= count ||
      attribute_tokens_.At(iterator_current_) != p) {
    iterator_current_ = attribute_tokens_.IndexOf(p);
    if (iterator_current_ < 0 || iterator_current_ >= count) return false;
  }
  iterator_current_ += step;
  if (iterator_current_ < 0 || iterator_current_ >= count) {
    // Stepping past an end resets the cursor: with three attributes, GetNext from the third gives
    // false and nullptr, and a further call would start again at the first.
    p = nullptr;
    return false;
  }
  p = attribute_tokens_.At(iterator_current_);
  return true;
}

// ---------------------------------------------------------------------------------------
// Parser

SAXParser::SAXParser() : reader_(std::make_unique<XMLReader>()) {}

SAXParser::~SAXParser() = default;

bool SAXParser::ParseStream(platform::Stream& stream, text::Encoding* force_encoding) {
  struct Release {
    XMLReader& reader;
    ~Release() { reader.ReleaseDocument(); }
  } release{*reader_};
  // The guard already exists here, so the reader lets go of the document even when InitStream or a
  // handler throws, and does so before the local streams of the other overloads are destroyed.
  reader_->InitStream(stream, force_encoding);
  return ParseDocument();
}

bool SAXParser::ParseFile(const std::string& file_name, text::Encoding* force_encoding) {
  platform::FileStream file(file_name, platform::FileMode::kOpenRead);
  return ParseStream(file, force_encoding);
}

bool SAXParser::ParseXML(std::u16string_view xml) {
  text::VirtualMemoryStream view;
  view.SetString(xml);
  // The text is already in UTF-16 code units, so the encoding is forced rather than taken from the
  // XML declaration.
  return ParseStream(view, text::Encoding::NativeStringEncoding());
}

bool SAXParser::ParseXML_UTF8(std::string_view xml) {
  text::VirtualMemoryStream view;
  view.SetString_UTF8(xml);
  return ParseStream(view, text::Encoding::UTF8());
}

bool SAXParser::ParseBuffer(const void* buffer, int64_t buffer_length,
                            text::Encoding* force_encoding) {
  text::VirtualMemoryStream view;
  view.SetPointer(buffer, buffer_length);
  return ParseStream(view, force_encoding);
}

bool SAXParser::ParseBuffer(const text::ByteArray& buffer, text::Encoding* force_encoding) {
  text::VirtualMemoryStream view;
  view.SetBuffer(buffer);
  return ParseStream(view, force_encoding);
}

namespace {

bool HasNonWhiteSpace(const std::u16string& text) {
  for (char16_t c : text) {
    if (c != 9 && c != 10 && c != 13 && c != 32) return true;
  }
  return false;
}

}  // namespace

bool SAXParser::ParseDocument() {
  parse_error_.reset();
  bool result = true;
  data_read_ = false;
  stop_parsing_ = false;
  SAXAttributes attributes;
  // Whatever way the loop ends, the error is taken over and the list detached.
  struct Finish {
    SAXParser& parser;
    bool& result;
    ~Finish() {
      if (parser.reader_->ParseError() != nullptr) {
        parser.parse_error_ = parser.reader_->ParseError();
        result = false;
      }
      parser.reader_->SetAttributeTokens(nullptr);
    }
  };
  {
    // The inner block makes Finish run before the return statement reads result; in the outer
    // scope its destructor would change result too late. The attributes object is declared outside
    // the block, so it outlives its use by the reader.
    Finish finish{*this, result};
    reader_->SetAttributeTokens(&attributes.AttributeTokens());
    XMLReaderToken* token = nullptr;
    while (!stop_parsing_ && reader_->ReadNextToken(token)) {
      switch (token->token_type) {
        case Type::kOpenElement:
          // The first start tag triggers the start-document event, so comments and processing
          // instructions ahead of the root element are reported before it.
          if (!data_read_) {
            if (on_start_document_) on_start_document_(*this);
            data_read_ = true;
          }
          break;
        case Type::kFinishOpenElement:
          if (on_start_element_) {
            attributes.CreateIndex();
            on_start_element_(*this, token->token_name, attributes);
          }
          break;
        case Type::kFinishOpenElementClose:
          if (on_start_element_) {
            attributes.CreateIndex();
            on_start_element_(*this, token->token_name, attributes);
          }
          if (on_end_element_) on_end_element_(*this, token->token_name);
          break;
        case Type::kCloseElement:
          if (on_end_element_) on_end_element_(*this, token->token_name);
          break;
        case Type::kEntityReference:
          // The level delivers a skipped entity as a reference without a value.
          if (token->token_value.empty() && reader_->ReaderSettings().WellFormed() &&
              reader_->ReaderSettings().ExpandEntities()) {
            if (on_skipped_entity_) on_skipped_entity_(*this, token->token_name);
            break;
          }
          [[fallthrough]];
        case Type::kText:
        case Type::kCData:
          // Before the first element, white space such as the line break after the XML declaration
          // is dropped, but other text is still reported.
          if (on_characters_ && (data_read_ || HasNonWhiteSpace(token->token_value))) {
            on_characters_(*this, token->token_value);
          }
          break;
        case Type::kComment:
          if (on_comment_) on_comment_(*this, token->token_value);
          break;
        case Type::kProcessingInstruction:
          if (on_processing_instruction_) {
            on_processing_instruction_(*this, token->token_name, token->token_value);
          }
          break;
        default:
          break;
      }
    }
    // No end-document event follows a stopped parse or a document without any element. Finish has
    // not run yet, so ParseError() is still null inside this handler, even if the reader has
    // stored an error.
    if (data_read_ && !stop_parsing_ && on_end_document_) on_end_document_(*this);
  }
  return result;
}

}  // namespace tolvane::xml
