#include "compactxml/xml_parser.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <typeinfo>
#include <string>
#include <unordered_map>
#include <vector>

#include "compactxml/compact_string.h"
#include "compactxml/xml_document.h"
#include "platform/code_pages.h"
#include "platform/find_any.h"
#include "platform/keyed_hash.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, the x86-64 baseline
#define TOLVANE_PARSER_X86 1
#endif

namespace TOLVANE_NAMESPACE::compact {

namespace {

constexpr const char* kParseError = "Xml Parse error";
constexpr std::string_view kBlanks = " \t\r\n";

[[noreturn]] void ThrowParseError() { throw XMLDocError(kParseError); }

// Byte classes of the attribute scanner: the four blanks, and what ends a name; and of
// the one-pass start tag reader: what ends an element name (a blank, ">" or "/"), and
// what stops it in an attribute name (also "=", the quotes, and ":" to note the prefix).
constexpr uint8_t kBlank = 1;
constexpr uint8_t kNameEnd = 2;
constexpr uint8_t kTagNameEnd = 4;
constexpr uint8_t kAttributeNameStop = 8;
constexpr auto kClasses = [] {
  struct Table {
    uint8_t value[256];
  } table{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) {
    table.value[c] = kBlank | kNameEnd | kTagNameEnd | kAttributeNameStop;
  }
  for (unsigned char c : {'=', '"', '\''}) table.value[c] = kNameEnd | kAttributeNameStop;
  for (unsigned char c : {'>', '/'}) table.value[c] = kTagNameEnd | kAttributeNameStop;
  table.value[static_cast<unsigned char>(':')] = kAttributeNameStop;
  return table;
}();

inline uint8_t ClassOf(char c) { return kClasses.value[static_cast<unsigned char>(c)]; }

inline bool IsBlank(char c) { return kClasses.value[static_cast<unsigned char>(c)] & kBlank; }

inline bool AllBelowOrBlank(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// A name's length and first and last bytes: two names with different keys differ. Never
// 0 for a name that is not empty.
inline uint32_t NameKey(std::string_view name) {
  const auto first = static_cast<unsigned char>(name.front());
  const auto last = static_cast<unsigned char>(name.back());
  return (static_cast<uint32_t>(std::min<size_t>(name.size(), 0xFFFF)) << 16) | (first << 8) |
         last;
}

// One of 64 bits for a NameKey.
inline uint64_t KeyBit(uint32_t key) { return uint64_t{1} << ((key * 0x9E3779B1u) >> 26); }

// Whether the n bytes at a and b are the same, for sizeof(Word) <= n <= 2 * sizeof(Word):
// the first and the last word overlap and cover them all.
template <class Word>
inline bool SameEnds(const char* a, const char* b, size_t n) {
  Word a0, b0, a1, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return a0 == b0 && a1 == b1;
}

// Whether the n bytes at a and b are the same; names are short, so up to sixteen bytes
// are compared as two overlapping words instead of through a call.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) return SameEnds<uint64_t>(a, b, n);
  if (n >= 4 && n < 8) return SameEnds<uint32_t>(a, b, n);
  return std::memcmp(a, b, n) == 0;
}

// The first of the four blanks in [from, to), or to.
inline const char* FindBlank(const char* from, const char* to) {
  while (from < to && !IsBlank(*from)) ++from;
  return from;
}

}  // namespace

void JoinAttributeTokens(StringList& list) {
  const int n = list.Count();
  if (n < 3) return;
  std::vector<std::string> joined;
  bool changed = false;
  int k = 0;
  while (n - k >= 3) {
    const std::string& a = list.Get(k);
    const std::string& b = list.Get(k + 1);
    const size_t a_equal = a.find('=');
    if (a_equal == std::string::npos && b == "=") {
      joined.push_back(a + b + list.Get(k + 2));
      k += 3;
      changed = true;
    } else if (!a.empty() && a_equal == a.size() - 1) {
      joined.push_back(a + b);
      k += 2;
      changed = true;
    } else if (!a.empty() && a_equal == std::string::npos && !b.empty() && b[0] == '=') {
      joined.push_back(a + b);
      k += 2;
      changed = true;
    } else {
      joined.push_back(a);
      k += 1;
    }
  }
  if (!changed) return;
  for (; k < n; ++k) joined.push_back(list.Get(k));
  list.Reset();
  for (const std::string& s : joined) list.Add(s);
}

class Parser {
 public:
  Parser(XMLDocument* document, platform::Stream& stream, XMLNode* container,
         bool container_tag_in_stream);
  void Run();
  // Puts the stream where the copying window would have left it (in place only).
  void SettleStream();

 private:
  // An open element: where its name starts in the path (it ends where the separator
  // before the next open element starts, or at the path's end) and its node in DOM mode.
  // Sixteen bytes per level in blocks that never move: a document nested millions deep
  // holds a stack that costs little beside its nodes, and no growth step copies it.
  struct OpenElement {
    size_t name_offset;
    XMLNode* node;
  };

  void Scan();
  bool ExpandBuffer();
  bool ExpandInPlace();
  void Reserve(int64_t length);
  int64_t Find(char c, int64_t from);
  int64_t Find(std::string_view sub, int64_t from);

  void AnalyzeProcessingInstruction();
  void AnalyzeComment();
  void AnalyzeCData();
  void SkipDocType();
  void AnalyzeText();
  void AnalyzeTag();
  bool AnalyzeStartTagQuietly();
  void AnalyzeEndTag(int64_t end);

  void ParseAttributes(std::string_view text);
  bool ParseAttributesFast(std::string_view text);
  bool ParseAttributesFastLoop(std::string_view text);
  void ParseAttributesGeneral(std::string_view text);
  void SetDomAttributes(XMLElementNode* element);
  void Decode(std::string_view raw, std::string& out);
  void SetCodePage(uint32_t code_page);
  void Append(XMLNode* parent, std::unique_ptr<XMLNode> node);
  int WorkingLevel();
  void CheckDomMarkup() const {
    if (working_ == nullptr || awaiting_container_) ThrowParseError();
  }

  void Push(std::string_view name, XMLNode* node);
  void Pop();
  std::string_view TopName() const {
    // Outside a handler's call the path ends with the top element's name.
    const OpenElement& top = stack_.back();
    return std::string_view(path_.data() + top.name_offset, path_.size() - top.name_offset);
  }
  // The event path: the open elements (and last, when not empty) joined by the
  // separator. It is built in place; RestorePath undoes the addition of last.
  const std::string& PathWith(std::string_view last);
  void RestorePath() { path_.resize(path_mark_); }
  void SyncSeparator();

  XMLDocument* const document_;
  platform::Stream& stream_;
  XMLNode* const container_;
  XMLNode* working_;
  bool awaiting_container_;
  bool preserve_white_space_;
  bool decode_references_;
  bool auto_indent_;
  int working_level_ = -1;  // the number of ancestors of working_, or -1: not known
  uint32_t code_page_ = 0;
  // A code page that 8-bit text cannot be in (UTF-16, UTF-32) or that this machine cannot
  // convert: the first value that needs decoding raises.
  bool unusable_code_page_ = false;
  std::unique_ptr<platform::CodePageConverter> converter_;

  // The window: length_ bytes of the stream from offset base_, at window_. Read from a
  // memory stream, window_ points into the stream's own memory (in place) and the reads
  // the window would have made are only counted in position_, so that every event, error
  // and the final stream position stay those of the copying window. Other streams copy
  // through buffer_.
  const char* window_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  int64_t capacity_ = 0;
  const char* memory_ = nullptr;  // in place: the stream's memory, else nullptr
  int64_t memory_size_ = 0;
  int64_t position_ = 0;  // in place: where the stream would stand after the window's reads
  int64_t length_ = 0;
  int64_t p_ = 0;
  int64_t base_ = 0;          // stream offset of window_[0]
  // Nothing but blank text since the start (or the byte order mark): an instruction here
  // opens the document and may name its encoding. Blank text is not kept under the document
  // node, so a save writes the instruction first; taking it as the opening there too keeps
  // a reload decoding as the first load did.
  bool at_document_start_ = true;

  StringList attributes_;
  std::deque<OpenElement> stack_;
  std::string path_;
  size_t path_mark_ = 0;
  std::string separator_;
  std::string name_;
  std::string text_;
  std::string data_;
  std::string scratch_;
  std::u16string wide_;
  std::vector<std::string_view> names_;
  std::vector<std::string_view> locals_;  // the part after the first colon, if any
  std::vector<std::string_view> values_;
  std::vector<uint32_t> keys_;        // NameKey of names_, of locals_ (0: no local part)
  std::vector<uint32_t> local_keys_;
  // Building the tree with no start-element handler to see the list, the fast attribute
  // path hands the names and values straight to the node instead of through the list:
  // views into the input, and for a value with references a view into decoded_ (its
  // offset in decoded_offsets_ until decoding is over, as decoded_ may move meanwhile).
  // Otherwise each would be copied into the list and then again into the node.
  std::vector<std::string_view> given_names_;
  std::vector<std::string_view> given_values_;
  std::vector<std::pair<size_t, size_t>> decoded_offsets_;  // value index, offset
  std::string decoded_;
  bool values_in_place_ = false;
  bool given_ = false;  // the attributes of this tag are in given_names_ and given_values_
  bool attributes_unused_ = false;

  // The one-pass start tag reader's attributes: name and value, the value in the input or,
  // when it held a reference, at an offset in quiet_decoded_ (which may move while the tag
  // is read); and the keys of the name and of its local part (0: none) for the check for
  // repeated names.
  struct QuietAttribute {
    std::string_view name;
    std::string_view local;
    const char* value;
    size_t value_size;
    size_t decoded_at;  // kInInput: the value lies in the input
    uint32_t key;
    uint32_t local_key;
  };
  static constexpr size_t kInInput = SIZE_MAX;
  std::vector<QuietAttribute> quiet_;
  // The names of the last start tag read in one pass, in order: where each lies in
  // last_name_bytes_, its length, where its first colon is (-1: none) and its keys.
  struct LastName {
    size_t offset;
    size_t size;
    int colon;
    uint32_t key;
    uint32_t local_key;
  };
  std::vector<LastName> last_names_;
  std::string last_name_bytes_;
  std::string quiet_decoded_;  // grows to the largest need and stays; only the front is used
};

Parser::Parser(XMLDocument* document, platform::Stream& stream, XMLNode* container,
               bool container_tag_in_stream)
    : document_(document),
      stream_(stream),
      container_(container),
      working_(container),
      awaiting_container_(container != nullptr && container->NodeType() != XMLNodeType::kDocument &&
                          container_tag_in_stream) {
  XMLParseOptions parse_options =
      document != nullptr ? document->ParseOptions() : XMLParseOptions();
  XMLDocOptions options = document != nullptr ? document->Options() : XMLDocOptions();
  auto_indent_ = options.Contains(XMLDocOption::kNodeAutoIndent);
  preserve_white_space_ =
      parse_options.Contains(XMLParseOption::kPreserveWhiteSpace) && !auto_indent_;
  decode_references_ = !parse_options.Contains(XMLParseOption::kIgnoreXMLReferences);
  SetCodePage(container != nullptr && document != nullptr ? CodePageFromName(document->Encoding())
                                                          : 0);
  separator_ = document != nullptr ? document->PathSeparator() : ".";
}

void Parser::Reserve(int64_t length) {
  if (length <= capacity_) return;
  // Geometric growth: a construct longer than the window costs linear time in its size.
  int64_t capacity = std::max(length, capacity_ * 2);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  if (length_ > 0) std::memcpy(buffer.get(), buffer_.get(), length_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  window_ = buffer_.get();
}

// The copying window's steps below with the stream's bytes left where they are: sliding
// is moving the offset, reading is counting what a read would have delivered.
bool Parser::ExpandInPlace() {
  int64_t n;
  if (length_ > 0 && p_ > 0) {
    if (p_ > length_) position_ += p_ - length_;
    n = std::min(p_, length_);
    base_ += p_;
    p_ = 0;
  } else {
    n = kXmlReadBufferSize;
    length_ += n;
  }
  const int64_t read = std::clamp<int64_t>(memory_size_ - position_, 0, n);
  position_ += read;
  length_ -= n - read;
  window_ = memory_ + std::min(base_, memory_size_);
  return read > 0;
}

void Parser::SettleStream() {
  if (memory_ != nullptr) stream_.Seek(position_, platform::SeekOrigin::kBeginning);
}

bool Parser::ExpandBuffer() {
  if (memory_ != nullptr) return ExpandInPlace();
  int64_t n;
  if (length_ > 0 && p_ > 0) {
    if (p_ > length_) stream_.Seek(p_ - length_, platform::SeekOrigin::kCurrent);
    n = std::min(p_, length_);
    if (p_ < length_) std::memmove(buffer_.get(), buffer_.get() + p_, length_ - p_);
    base_ += p_;
    p_ = 0;
  } else {
    n = kXmlReadBufferSize;
    Reserve(length_ + n);
    length_ += n;
  }
  // A stream may hand out fewer bytes than asked (a pipe, a chunked source) long before
  // its end, so reading goes on until the chunk is full or the stream's size is reached.
  // A read that gives nothing before that size is a failing source (a file stream whose
  // read() failed), not the end of the document: taking it for the end would load a
  // shortened document or report a parse error that hides the cause.
  // A stream that cannot seek (a pipe) has no size (-1): there only a read that gives
  // nothing ends the data.
  int64_t read = 0;
  const int64_t size = stream_.Size();
  const bool sized = size >= 0;
  int64_t position = sized ? stream_.Position() : 0;
  while (read < n && (!sized || position < size)) {
    const int64_t got = stream_.Read(buffer_.get() + length_ - n + read, n - read);
    if (got <= 0 && !sized) break;
    if (got <= 0) throw platform::ReadError("Stream read error");
    read += got;
    position += got;
  }
  if (read == n) return true;
  length_ -= n - read;
  return read > 0;
}

int64_t Parser::Find(char c, int64_t from) {
  for (;;) {
    if (from < 0) from = 0;
    if (from < length_) {
      const void* found = std::memchr(window_ + from, c, length_ - from);
      if (found != nullptr) return static_cast<const char*>(found) - window_;
    }
    int64_t again = length_ - p_;
    if (!ExpandBuffer()) return -1;
    from = again;
  }
}

int64_t Parser::Find(std::string_view sub, int64_t from) {
  const int64_t size = static_cast<int64_t>(sub.size());
  for (;;) {
    if (from < 0) from = 0;
    const char* data = window_;
    int64_t i = from;
    while (i + size <= length_) {
      const void* found = std::memchr(data + i, sub[0], length_ - size + 1 - i);
      if (found == nullptr) break;
      i = static_cast<const char*>(found) - data;
      if (std::memcmp(data + i + 1, sub.data() + 1, size - 1) == 0) return i;
      ++i;
    }
    int64_t again = length_ - p_ - size + 1;
    if (!ExpandBuffer()) return -1;
    from = again;
  }
}

void Parser::Run() {
  if (document_ != nullptr && document_->on_parse_start_document_) {
    document_->on_parse_start_document_(*document_);
  }
  base_ = stream_.Position();
  at_document_start_ = true;
  // Only the two memory streams themselves: a class derived from them may hand out its
  // bytes differently, and only their Read is known to copy exactly what lies in memory.
  const std::type_info& type = typeid(stream_);
  if (type == typeid(platform::CustomMemoryStream) || type == typeid(platform::MemoryStream)) {
    auto& memory = static_cast<platform::CustomMemoryStream&>(stream_);
    memory_ = memory.Memory();
    memory_size_ = memory.Size();
    position_ = base_;
    window_ = memory_;
  }
  if (document_ != nullptr) document_->parse_error_offset_ = -1;
  try {
    Scan();
  } catch (const XMLDocError&) {
    // The error carries no position; the offset of the markup it was raised in lets a
    // caller give one.
    if (document_ != nullptr) document_->parse_error_offset_ = base_ + p_;
    throw;
  }
  if (document_ != nullptr && document_->on_parse_end_document_) {
    document_->on_parse_end_document_(*document_);
  }
}

void Parser::Scan() {
  ExpandBuffer();
  if (length_ > 2 && std::memcmp(window_, "\xEF\xBB\xBF", 3) == 0) {
    p_ = 3;
  }
  while (p_ < length_) {
    const char* b = window_;
    const bool text = b[p_] != '<';
    if (text) {
      AnalyzeText();
    } else if (p_ + 1 < length_ && b[p_ + 1] == '?') {
      AnalyzeProcessingInstruction();
    } else if (p_ + 3 < length_ && std::memcmp(b + p_ + 1, "!--", 3) == 0) {
      AnalyzeComment();
    } else if (p_ + 8 < length_ && std::memcmp(b + p_ + 1, "![CDATA[", 8) == 0) {
      AnalyzeCData();
    } else if (p_ + 8 < length_ && std::memcmp(b + p_ + 1, "!DOCTYPE", 8) == 0) {
      SkipDocType();
    } else {
      AnalyzeTag();
    }
    if (!text) at_document_start_ = false;
    if (p_ + 8 >= length_) ExpandBuffer();
  }
  if (!stack_.empty() || awaiting_container_) ThrowParseError();
}

void Parser::Append(XMLNode* parent, std::unique_ptr<XMLNode> node) {
  // The document node checks its one element, and indentation goes through the list's
  // own insertion; an element accepts every node the parser makes, and a fresh node
  // has no subtree to update.
  if (auto_indent_ || parent->NodeType() == XMLNodeType::kDocument) {
    XMLNodeList* list = parent->ChildNodes();
    if (auto_indent_ && list->AutoIndentApplies(node.get())) {
      list->InsertIndented(-1, std::move(node), WorkingLevel());
    } else {
      list->Insert(-1, std::move(node));
    }
    return;
  }
  XMLNodeList* list = parent->ChildNodes();
  XMLNode* raw = node.get();
  list->AppendUnchecked(std::move(node));
  raw->parent_ = parent;
  raw->document_ = parent->document_;
}

// The level of working_, kept up as the parser moves one level at a time; only after a
// jump (the start, the container) is it counted again.
int Parser::WorkingLevel() {
  if (working_level_ < 0) {
    working_level_ = 0;
    for (const XMLNode* n = working_->ParentNode(); n != nullptr; n = n->ParentNode()) {
      ++working_level_;
    }
  }
  return working_level_;
}

void Parser::SetCodePage(uint32_t code_page) {
  code_page_ = code_page;
  converter_.reset();
  unusable_code_page_ = false;
  if (code_page == 0 || code_page == platform::kCodePageUtf8) return;
  if (code_page == platform::kCodePageUtf16LE || code_page == platform::kCodePageUtf16BE ||
      code_page == 12000 || code_page == 12001) {
    unusable_code_page_ = true;
    return;
  }
  try {
    converter_ = platform::CodePageConverter::Create(code_page);
  } catch (const platform::CodePageError&) {
    unusable_code_page_ = true;
  }
}

void Parser::Decode(std::string_view raw, std::string& out) {
  if (!decode_references_) {
    out.append(raw);
  } else if (code_page_ == 0 || code_page_ == platform::kCodePageUtf8) {
    // The default 8-bit code page of this system is UTF-8, so text without a declaration
    // is decoded in place: a round trip through UTF-16 would only turn bytes that are not
    // UTF-8 into replacement characters.
    AppendXmlTextDecodeUtf8(raw, out);
  } else {
    if (unusable_code_page_) ThrowParseError();
    wide_.clear();
    converter_->ToUtf16(raw, wide_);
    std::string decoded = XmlTextDecodeUtf8(platform::Utf16ToUtf8(wide_));
    wide_ = platform::Utf8ToUtf16(decoded);
    converter_->FromUtf16(wide_, out);
  }
}

void Parser::AnalyzeProcessingInstruction() {
  const int64_t end = Find("?>", p_ + 2);
  if (end < 0) ThrowParseError();
  const char* b = window_;
  const char* w = FindBlank(b + p_ + 2, b + end);
  std::string_view target(b + p_ + 2, w - (b + p_ + 2));
  std::string_view data;
  if (w + 1 < b + end) data = std::string_view(w + 1, (b + end) - (w + 1));
  if (container_ != nullptr) {
    CheckDomMarkup();
    Append(working_, std::make_unique<XMLProcessingInstrNode>(target, data));
  }
  if ((container_ == nullptr || container_->NodeType() == XMLNodeType::kDocument) &&
      at_document_start_) {
    const uint32_t code_page = CodePageFromName(DeclarationAttribute(data, "encoding"));
    if (code_page != code_page_) SetCodePage(code_page);
  }
  if (document_ != nullptr && document_->on_parse_processing_instruction_) {
    name_.assign(target);
    data_.assign(data);
    document_->on_parse_processing_instruction_(*document_, PathWith(target), name_, data_);
    RestorePath();
  }
  p_ = end + 2;
}

void Parser::SkipDocType() {
  const int64_t end = Find('>', p_ + 9);
  if (end < 0) ThrowParseError();
  p_ = end + 1;
}

void Parser::AnalyzeComment() {
  const int64_t end = Find("-->", p_ + 4);
  if (end < 0) ThrowParseError();
  std::string_view str(window_ + p_ + 4, end - p_ - 4);
  if (container_ != nullptr) {
    CheckDomMarkup();
    Append(working_, std::make_unique<XMLCommentNode>(str));
  }
  if (document_ != nullptr && document_->on_parse_comment_) {
    text_.assign(str);
    document_->on_parse_comment_(*document_, PathWith({}), text_);
  }
  p_ = end + 3;
}

void Parser::AnalyzeCData() {
  const int64_t end = Find("]]>", p_ + 9);
  if (end < 0) ThrowParseError();
  std::string_view str(window_ + p_ + 9, end - p_ - 9);
  if (container_ != nullptr) {
    CheckDomMarkup();
    Append(working_, std::make_unique<XMLCDataNode>(str));
  }
  if (document_ != nullptr && document_->on_parse_cdata_) {
    text_.assign(str);
    document_->on_parse_cdata_(*document_, PathWith({}), text_);
  }
  p_ = end + 3;
}

void Parser::AnalyzeText() {
  int64_t end = Find('<', p_);
  if (end < 0) end = length_;
  std::string_view raw(window_ + p_, end - p_);
  if (at_document_start_ && !AllBelowOrBlank(raw)) at_document_start_ = false;
  const bool has_handler = document_ != nullptr && document_->on_parse_text_;
  // Events only, no text handler and nothing that can fail: the text is not looked at.
  if ((container_ == nullptr && !has_handler && !unusable_code_page_) ||
      (!preserve_white_space_ && AllBelowOrBlank(raw))) {
    p_ = end;
    return;
  }
  if (container_ != nullptr || has_handler || unusable_code_page_) {
    text_.clear();
    Decode(raw, text_);
  }
  if (container_ != nullptr) {
    if (working_ == nullptr) ThrowParseError();
    if (working_->NodeType() == XMLNodeType::kDocument) {
      if (!AllBelowOrBlank(text_)) ThrowParseError();
    } else {
      if (awaiting_container_) ThrowParseError();
      Append(working_, std::make_unique<XMLTextNode>(text_));
    }
  }
  if (has_handler) document_->on_parse_text_(*document_, PathWith({}), text_);
  p_ = end;
}

void Parser::AnalyzeTag() {
  // Building the tree with no element handler to see the tag, the common start tag is
  // read in one pass; anything out of the common form goes the general way below.
  if (container_ != nullptr && working_ != nullptr && !awaiting_container_ &&
      !(document_ != nullptr &&
        (document_->on_parse_start_element_ || document_->on_parse_end_element_)) &&
      (!decode_references_ || code_page_ == 0 || code_page_ == platform::kCodePageUtf8) &&
      AnalyzeStartTagQuietly()) {
    return;
  }
  int64_t end = Find('>', p_ + 1);
  if (end < 0) ThrowParseError();
  const char* b = window_;
  if (b[p_ + 1] == '/') {
    AnalyzeEndTag(end);
    return;
  }
  const bool empty = b[end - 1] == '/';
  if (empty) --end;
  const char* w = FindBlank(b + p_ + 1, b + end);
  std::string_view name(b + p_ + 1, w - (b + p_ + 1));
  if (name.empty()) ThrowParseError();
  std::string_view attribute_text;
  if (w + 1 < b + end) attribute_text = std::string_view(w + 1, (b + end) - (w + 1));

  XMLNode* node = nullptr;
  if (container_ != nullptr) {
    if (working_ == nullptr) ThrowParseError();
    if (awaiting_container_) {
      container_->SetInternalValue(name);
      awaiting_container_ = false;
      node = container_;
      if (empty) {
        working_ = nullptr;
        working_level_ = -1;
      }
    } else {
      auto element = std::make_unique<XMLElementNode>(name);
      node = element.get();
      Append(working_, std::move(element));
    }
  }
  attributes_.Reset();
  given_names_.clear();
  given_values_.clear();
  given_ = false;
  // A value without "&" decodes to its own bytes when the text is UTF-8 (or references are
  // not decoded); the window holds it until the node has taken it.
  values_in_place_ = node != nullptr && !(document_ != nullptr && document_->on_parse_start_element_) &&
                     (!decode_references_ || code_page_ == 0 || code_page_ == platform::kCodePageUtf8);
  // Events only and no start-element handler: nobody sees the list, so the attributes are
  // only checked for the errors their reading can raise. Decoding cannot fail but where
  // the code page is unusable, so there it still runs.
  attributes_unused_ = node == nullptr &&
                       !(document_ != nullptr && document_->on_parse_start_element_) &&
                       !(decode_references_ && unusable_code_page_);
  if (!attribute_text.empty()) ParseAttributes(attribute_text);
  if (node != nullptr && (given_ ? !given_names_.empty() : attributes_.Count() > 0)) {
    SetDomAttributes(static_cast<XMLElementNode*>(node));
  }

  const bool has_start = document_ != nullptr && document_->on_parse_start_element_;
  const bool has_end = document_ != nullptr && document_->on_parse_end_element_;
  if (has_start || (empty && has_end)) name_.assign(name);
  if (has_start) {
    document_->on_parse_start_element_(*document_, PathWith(name_), name_, attributes_);
    RestorePath();
  }
  if (empty) {
    if (has_end) {
      document_->on_parse_end_element_(*document_, PathWith(name_), name_);
      RestorePath();
    }
    p_ = end + 2;
  } else {
    Push(name, node);
    if (container_ != nullptr) {
      working_level_ = node != container_ && working_level_ >= 0 ? working_level_ + 1 : -1;
      working_ = node;
    }
    p_ = end + 1;
  }
}

// A start tag in the common form, name="value" or name='value' attributes separated by
// blanks, each name given once, read in one pass: the first ">" after the "<" (which ends
// the tag wherever it stands) is the one that closes the form, so the tag, the names and
// the values are those that the general reading finds. Nothing has changed when it returns
// false: the tag is then read the general way. The bytes are searched in the input as far
// as it goes when it lies in memory, else within the window.
// A start tag's names are compared one by one up to this many; beyond it the general
// reading finds a repeated name through a hashed index, and the one pass leaves such a
// tag to it, so no tag costs a compare of every name with all before it.
constexpr size_t kComparedNames = 16;

bool Parser::AnalyzeStartTagQuietly() {
  const char* const start = window_ + p_;
  const char* const limit = memory_ != nullptr ? memory_ + memory_size_ : window_ + length_;
  const char* q = start + 1;
  // An end tag stops here too, at its "/".
  while (q < limit && !(ClassOf(*q) & kTagNameEnd)) ++q;
  if (q == start + 1 || q >= limit) return false;
  const std::string_view name(start + 1, q - start - 1);
  quiet_.clear();
  bool same_names = true;  // every name so far is the one at its place in the last tag
  size_t decoded_size = 0;
  uint64_t seen = 0;  // KeyBit of the keys and local keys of the attributes so far
  size_t total = 0;
  const char* gt;
  for (;;) {
    while (q < limit && IsBlank(*q)) ++q;
    if (q >= limit) return false;
    if (*q == '>') {
      gt = q;
      break;
    }
    if (*q == '/') {
      if (q + 1 < limit && q[1] == '>') {
        gt = q + 1;
        break;
      }
      return false;
    }
    const char* const attribute = q;
    const char* colon = nullptr;
    // Elements of one kind tend to carry the same names in the same order: a name that
    // repeats the one at this place in the last tag, followed by "=", is the name the scan
    // below would find, since that one held no byte that stops a name.
    const size_t index = quiet_.size();
    const LastName* last = nullptr;
    if (same_names && index < last_names_.size() &&
        static_cast<size_t>(limit - q) > last_names_[index].size &&
        q[last_names_[index].size] == '=' &&
        SameBytes(q, last_name_bytes_.data() + last_names_[index].offset,
                  last_names_[index].size)) {
      last = &last_names_[index];
      if (last->colon >= 0) colon = q + last->colon;
      q += last->size;
    } else {
      same_names = false;
      for (;;) {
        while (q < limit && !(ClassOf(*q) & kAttributeNameStop)) ++q;
        if (q >= limit || *q != ':') break;
        if (colon == nullptr) colon = q;
        ++q;
      }
    }
    if (q + 1 >= limit || *q != '=' || q == attribute) return false;
    const char quote = q[1];
    if (quote != '"' && quote != '\'') return false;
    const char* const value = q + 2;
    bool has_reference = false;
    const char* close = nullptr;
#if TOLVANE_PARSER_X86
    // Most values are short (numbers, flags, names): the first sixteen bytes, looked at
    // here, often hold the whole value.
    if (limit - value >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
      const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(v, _mm_set1_epi8(quote)), _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
      if (stop != 0) {
        const unsigned amp =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
        close = value + __builtin_ctz(stop);
        has_reference = (amp & ((stop & (0u - stop)) - 1)) != 0;
      }
    }
#endif
    if (close == nullptr) {
      close = platform::FindAnyOf2Noting(value, limit, quote, '>', '&', &has_reference);
    }
    if (close >= limit || *close == '>') return false;
    QuietAttribute a;
    a.name = std::string_view(attribute, q - attribute);
    a.local = colon == nullptr ? std::string_view() : std::string_view(colon + 1, q - colon - 1);
    a.decoded_at = kInInput;
    if (has_reference && decode_references_) {
      const size_t raw = close - value;
      if (quiet_decoded_.size() < decoded_size + raw) {
        quiet_decoded_.resize(std::max(decoded_size + raw, 2 * quiet_decoded_.size()));
      }
      char* const out = quiet_decoded_.data() + decoded_size;
      a.value_size = DecodeXmlTextUtf8To(value, close, out) - out;
      a.decoded_at = decoded_size;
      decoded_size += a.value_size;
      a.value = nullptr;
    } else {
      a.value = value;
      a.value_size = close - value;
    }
    q = close + 1;
    if (q >= limit || !(ClassOf(*q) & kTagNameEnd)) return false;
    // A name given twice (or the local part of an earlier prefixed name) overwrites the
    // earlier value: the general way handles that. A key whose bit is clear in seen
    // belongs to no earlier name or local part.
    // While the names so far are those of the last tag, which had no repeat, there is
    // none to look for.
    if (last != nullptr) {
      a.key = last->key;
      a.local_key = last->local_key;
    } else {
      a.key = NameKey(a.name);
      a.local_key = a.local.empty() ? 0 : NameKey(a.local);
    }
    if (!same_names && (seen & KeyBit(a.key)) != 0) {
      // Past a few dozen names nearly every bit is taken: a wide tag goes the general way.
      if (quiet_.size() > kComparedNames) return false;
      for (const QuietAttribute& earlier : quiet_) {
        if ((earlier.key == a.key && earlier.name == a.name) ||
            (earlier.local_key == a.key && earlier.local == a.name)) {
          return false;
        }
      }
    }
    seen |= KeyBit(a.key);
    if (a.local_key != 0) seen |= KeyBit(a.local_key);
    total += a.name.size() + a.value_size;
    quiet_.push_back(a);
  }
  if (!same_names || quiet_.size() > last_names_.size()) {
    last_names_.clear();
    last_name_bytes_.clear();
    for (const QuietAttribute& a : quiet_) {
      last_names_.push_back({last_name_bytes_.size(), a.name.size(),
                             a.local.empty() ? -1 : static_cast<int>(a.local.data() - a.name.data() - 1),
                             a.key, a.local_key});
      last_name_bytes_.append(a.name);
    }
  }
  const bool empty = gt[-1] == '/';
  // The window follows as the search for ">" would have moved it.
  int64_t end;
  if (memory_ != nullptr) {
    const int64_t at = gt - memory_;
    while (base_ + length_ <= at && ExpandBuffer()) {
    }
    end = at - base_;
  } else {
    end = gt - window_;
  }

  auto element = std::make_unique<XMLElementNode>(name);
  XMLElementNode* node = element.get();
  Append(working_, std::move(element));
  if (!quiet_.empty()) {
    names_.clear();
    values_.clear();
    for (const QuietAttribute& a : quiet_) {
      names_.push_back(a.name);
      values_.emplace_back(a.decoded_at == kInInput ? a.value : quiet_decoded_.data() + a.decoded_at,
                           a.value_size);
    }
    if (total + 8 * names_.size() + 4 > UINT32_MAX) {
      for (size_t j = 0; j < names_.size(); ++j) node->SetAttribute(names_[j], values_[j]);
    } else {
      node->SetPacked(XMLElementNode::PackAttributes(names_.data(), values_.data(),
                                                     static_cast<uint32_t>(names_.size())));
    }
  }
  if (!empty) {
    Push(name, node);
    working_level_ = working_level_ >= 0 ? working_level_ + 1 : -1;
    working_ = node;
  }
  p_ = end + 1;
  return true;
}

void Parser::AnalyzeEndTag(int64_t end) {
  const char* b = window_;
  int64_t last = end;
  while (last > p_ + 2 && static_cast<unsigned char>(b[last - 1]) <= 32) --last;
  std::string_view name(b + p_ + 2, last > p_ + 2 ? last - p_ - 2 : 0);
  if (stack_.empty() || TopName() != name) ThrowParseError();
  if (container_ != nullptr) {
    if (stack_.back().node != working_) ThrowParseError();
    working_ = working_ == container_ ? nullptr : working_->ParentNode();
    working_level_ = working_ != nullptr && working_level_ > 0 ? working_level_ - 1 : -1;
  }
  if (document_ != nullptr && document_->on_parse_end_element_) {
    name_.assign(name);
    document_->on_parse_end_element_(*document_, PathWith({}), name_);
  }
  Pop();
  p_ = end + 1;
}

void Parser::ParseAttributes(std::string_view text) {
  if (!ParseAttributesFast(text)) ParseAttributesGeneral(text);
}

// The common form, name="value" fields separated by blanks, read in one pass. Anything
// else (blanks around "=", a field starting with a quote, text glued to a closing quote)
// returns false and goes through the general splitter, which gives the same result for
// the common form.
bool Parser::ParseAttributesFast(std::string_view text) {
  decoded_.clear();
  decoded_offsets_.clear();
  if (!ParseAttributesFastLoop(text)) return false;
  for (const auto& [index, offset] : decoded_offsets_) {
    given_values_[index] = std::string_view(decoded_.data() + offset, given_values_[index].size());
  }
  given_ = values_in_place_;
  return true;
}

bool Parser::ParseAttributesFastLoop(std::string_view text) {
  const char* i = text.data();
  const char* const end = i + text.size();
  for (;;) {
    while (i < end && IsBlank(*i)) ++i;
    if (i == end) return true;
    const char* name = i;
    while (i < end && !(kClasses.value[static_cast<unsigned char>(*i)] & kNameEnd)) ++i;
    if (i == end || *i != '=' || i == name) break;
    const char* equal = i++;
    if (i == end || (*i != '"' && *i != '\'')) break;
    const char quote = *i;
    const char* value = i + 1;
    const char* close = static_cast<const char*>(std::memchr(value, quote, end - value));
    if (close == nullptr) break;
    if (close + 1 < end && !IsBlank(close[1])) break;
    i = close + 1;
    if (attributes_unused_) continue;
    const std::string_view raw(value, close - value);
    if (values_in_place_) {
      given_names_.emplace_back(name, equal - name);
      if (decode_references_ && std::memchr(raw.data(), '&', raw.size()) != nullptr) {
        const size_t offset = decoded_.size();
        Decode(raw, decoded_);
        decoded_offsets_.emplace_back(given_values_.size(), offset);
        given_values_.emplace_back(nullptr, decoded_.size() - offset);
      } else {
        given_values_.push_back(raw);
      }
      continue;
    }
    std::string& slot = attributes_.AddSlot();
    slot.assign(name, equal - name + 1);
    Decode(raw, slot);
  }
  attributes_.Reset();
  given_names_.clear();
  given_values_.clear();
  return false;
}

void Parser::ParseAttributesGeneral(std::string_view text) {
  attributes_.Reset();
  SplitQuotedFields(kBlanks, kBlanks, "\"'", attributes_, text);
  JoinAttributeTokens(attributes_);
  for (int i = 0; i < attributes_.Count(); ++i) {
    const std::string& entry = attributes_.Get(i);
    const size_t equal = entry.find('=');
    std::string_view value;
    if (equal != std::string::npos) value = std::string_view(entry).substr(equal + 1);
    if (value.size() < 2 || (value[0] != '"' && value[0] != '\'') || value.back() != value[0]) {
      ThrowParseError();
    }
    // The splitter lets a quote run glue itself to a name (a""="1" gives the name a"");
    // such a name cannot be written back as an attribute, so it is refused here.
    if (entry.find_first_of("\"'") < equal) ThrowParseError();
    scratch_.assign(entry, 0, equal + 1);
    Decode(value.substr(1, value.size() - 2), scratch_);
    attributes_.Put(i, scratch_);
  }
}

void Parser::SetDomAttributes(XMLElementNode* element) {
  if (!given_) {
    for (int i = 0; i < attributes_.Count(); ++i) {
      std::string_view entry = attributes_.Get(i);
      const size_t equal = entry.find('=');
      given_names_.push_back(entry.substr(0, equal));
      given_values_.push_back(entry.substr(equal + 1));
    }
  }
  for (std::string_view name : given_names_) {
    if (name.empty() ||
        FindBlank(name.data(), name.data() + name.size()) != name.data() + name.size()) {
      throw XMLDocError("The parameter is incorrect");
    }
  }
  const int count = static_cast<int>(given_names_.size());
  names_.clear();
  locals_.clear();
  keys_.clear();
  local_keys_.clear();
  values_.clear();
  size_t total = 0;
  std::unordered_map<std::string_view, size_t, platform::KeyedHasher> index;
  const bool hashed = static_cast<size_t>(count) > kComparedNames;
  uint64_t seen = 0;  // KeyBit of every key in keys_ and local_keys_
  for (int i = 0; i < count; ++i) {
    const std::string_view name = given_names_[i];
    const std::string_view value = given_values_[i];
    // A repeated name (or the local name of an earlier prefixed one) overwrites.
    size_t found = names_.size();
    if (hashed) {
      auto it = index.find(name);
      if (it != index.end()) found = it->second;
    } else {
      // Names that differ in length or in their first or last byte are told apart by one
      // integer compare, which is most of the pairs in a tag's attribute list; a key whose
      // bit in seen is clear belongs to no earlier name or local name at all.
      const uint32_t key = NameKey(name);
      for (size_t j = (seen & KeyBit(key)) != 0 ? 0 : names_.size(); j < names_.size(); ++j) {
        if ((keys_[j] == key && names_[j] == name) ||
            (local_keys_[j] == key && !locals_[j].empty() && locals_[j] == name)) {
          found = j;
          break;
        }
      }
    }
    if (found < names_.size()) {
      total -= values_[found].size();
      values_[found] = value;
      total += value.size();
      continue;
    }
    const size_t colon = name.find(':');
    std::string_view local =
        colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
    if (hashed) {
      index.emplace(name, names_.size());
      if (colon != std::string_view::npos) index.emplace(local, names_.size());
    }
    names_.push_back(name);
    locals_.push_back(local);
    if (!hashed) {
      keys_.push_back(NameKey(name));
      local_keys_.push_back(local.empty() ? 0 : NameKey(local));
      seen |= KeyBit(keys_.back()) | KeyBit(local_keys_.back());
    }
    values_.push_back(value);
    total += name.size() + value.size();
  }
  XMLNodeList* list = element->InternalGetAttributeNodes();
  if (list != nullptr && list->Count() == 0) {
    // A container element whose attributes the load has just removed: the names are
    // already unique, so the nodes go straight in, without a lookup per attribute.
    for (size_t j = 0; j < names_.size(); ++j) {
      auto attribute = std::make_unique<XMLAttributeNode>(names_[j]);
      attribute->value_.assign(values_[j]);
      attribute->has_value_ = true;
      XMLNode* raw = attribute.get();
      list->AppendUnchecked(std::move(attribute));
      raw->SetParentNode(element);
    }
    return;
  }
  if (!element->HasNoAttributeStore() || total + 8 * names_.size() + 4 > UINT32_MAX) {
    for (size_t j = 0; j < names_.size(); ++j) element->SetAttribute(names_[j], values_[j]);
    return;
  }
  element->SetPacked(XMLElementNode::PackAttributes(names_.data(), values_.data(),
                                                    static_cast<uint32_t>(names_.size())));
}

void Parser::Push(std::string_view name, XMLNode* node) {
  if (!stack_.empty()) path_.append(separator_);
  stack_.push_back({path_.size(), node});
  path_.append(name);
}

void Parser::Pop() {
  const size_t name_offset = stack_.back().name_offset;
  stack_.pop_back();
  path_.resize(stack_.empty() ? 0 : name_offset - separator_.size());
}

const std::string& Parser::PathWith(std::string_view last) {
  SyncSeparator();
  path_mark_ = path_.size();
  if (!last.empty()) {
    if (!stack_.empty()) path_.append(separator_);
    path_.append(last);
  }
  return path_;
}

void Parser::SyncSeparator() {
  const std::string& current = document_->PathSeparator();
  if (current == separator_) return;
  // A handler changed the separator: rebuild the path of the open elements with it.
  std::string path;
  for (size_t i = 0; i < stack_.size(); ++i) {
    OpenElement& open = stack_[i];
    const size_t end =
        i + 1 < stack_.size() ? stack_[i + 1].name_offset - separator_.size() : path_.size();
    std::string_view name(path_.data() + open.name_offset, end - open.name_offset);
    if (i > 0) path.append(current);
    const size_t offset = path.size();
    path.append(name);
    open.name_offset = offset;
  }
  path_ = std::move(path);
  separator_ = current;
}

// Marks a load as running on its document for as long as the parser lives.
class LoadScope {
 public:
  explicit LoadScope(XMLDocument* document) : document_(document) {
    if (document_ != nullptr) ++document_->loads_running_;
  }
  ~LoadScope() {
    if (document_ != nullptr && --document_->loads_running_ == 0) {
      document_->released_trees_.clear();
    }
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  XMLDocument* document_;
};

void ParseStream(XMLDocument* document, platform::Stream& stream, XMLNode* container,
                 bool container_tag_in_stream) {
  LoadScope scope(document);
  Parser parser(document, stream, container, container_tag_in_stream);
  try {
    parser.Run();
  } catch (...) {
    parser.SettleStream();
    throw;
  }
  parser.SettleStream();
}

}  // namespace tolvane::compact
