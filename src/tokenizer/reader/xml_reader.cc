#include "tokenizer/reader/xml_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/code_pages.h"
#include "platform/scan.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

using Type = XMLReaderTokenType;

namespace {

// The run scanners: how many code units from the start of a block piece belong to one run
// that can be appended at once. Outside ASCII only FFFE and FFFF stop a run; in ASCII a
// table says which code units stop it. The SSE2 loop tests 8 code units at a time and may
// stop early at a TAB (which the table then lets through), never late.
enum : uint8_t {
  kTextStop = 1,  // text: controls but TAB, "<", "&", ">", "]"
  kAttrStop = 2,  // attribute values (besides the quote): controls but TAB, "&", "<"
};

constexpr uint8_t StopFlagsOf(int c) {
  uint8_t f = 0;
  if (c < 0x20 && c != 0x09) f |= kTextStop | kAttrStop;
  if (c == '<' || c == '&') f |= kTextStop | kAttrStop;
  if (c == '>' || c == ']') f |= kTextStop;
  return f;
}

struct StopTable {
  uint8_t flags[128];
  constexpr StopTable() : flags() {
    for (int i = 0; i < 128; ++i) flags[i] = StopFlagsOf(i);
  }
};
constexpr StopTable kStops;

inline bool IsTextRunChar(char16_t c) {
  return c < 0x80 ? !(kStops.flags[c] & kTextStop) : c < 0xFFFE;
}
inline bool IsAttrRunChar(char16_t c, char16_t quote) {
  return c < 0x80 ? !(kStops.flags[c] & kAttrStop) && c != quote : c < 0xFFFE;
}
inline bool IsLenientNameChar(char16_t c) { return !text::IsNameBreakChar(c); }

#if defined(__SSE2__)
// Mask of the code units that are controls (up to 1F) or FFFE/FFFF.
inline __m128i ControlOrNonCharacter(__m128i c) {
  __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(c, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
  __m128i non_character = _mm_cmpeq_epi16(_mm_or_si128(c, _mm_set1_epi16(1)), _mm_set1_epi16(-1));
  return _mm_or_si128(control, non_character);
}
inline __m128i Equals(__m128i c, char16_t v) {
  return _mm_cmpeq_epi16(c, _mm_set1_epi16(static_cast<short>(v)));
}
#endif

// The first eight code units are tested here, which settles most runs; a run that goes on
// past them (Base64 data, long texts) is left to the platform's scan at the widest vector
// level of the processor.
inline size_t ScanAttributeRun(std::u16string_view rest, char16_t quote) {
  const char16_t* p = rest.data();
  const size_t n = rest.size();
  size_t i = 0;
#if defined(__SSE2__)
  for (; i < 16 && i + 8 <= n; i += 8) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i stop = _mm_or_si128(_mm_or_si128(Equals(c, u'&'), Equals(c, u'<')), Equals(c, quote));
    int mask = _mm_movemask_epi8(_mm_or_si128(stop, ControlOrNonCharacter(c)));
    if (mask != 0) {
      i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
      // Only a TAB stops the vector test and not the run.
      if (p[i] != u'\t') return i;
      break;
    }
  }
  if (i == 16) return 16 + platform::ScanValueRun16(p + 16, n - 16, quote);
#endif
  while (i < n && IsAttrRunChar(p[i], quote)) ++i;
  return i;
}

inline size_t ScanTextRun(std::u16string_view rest) {
  const char16_t* p = rest.data();
  const size_t n = rest.size();
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_or_si128(Equals(c, u'&'), Equals(c, u'<')),
                                _mm_or_si128(Equals(c, u'>'), Equals(c, u']')));
    int mask = _mm_movemask_epi8(_mm_or_si128(stop, ControlOrNonCharacter(c)));
    if (mask == 0) return 8 + platform::ScanPlainRun16(p + 8, n - 8, false);
    i = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  while (i < n && IsTextRunChar(p[i])) ++i;
  return i;
}

// How many of the first code units are ASCII name characters (letters, digits, "_", ":",
// "." and "-"), eight at a time. It stops at anything else, non-ASCII included, and leaves
// that to the caller's own test: every name test of the tokenizer takes these units, so
// the scan only spares the per-unit loop (and its hard-to-predict exit) for ASCII names.
inline size_t ScanAsciiNameRun(const char16_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // x <= limit as unsigned 16-bit numbers: nothing is left after subtracting the limit.
    const auto within = [zero](__m128i x, short low, short span) {
      return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, _mm_set1_epi16(low)),
                                            _mm_set1_epi16(span)),
                             zero);
    };
    __m128i name = within(_mm_or_si128(v, _mm_set1_epi16(0x20)), u'a', 25);  // letters
    name = _mm_or_si128(name, within(v, u'0', 10));                          // digits, ":"
    name = _mm_or_si128(name, within(v, u'-', 1));                           // "-", "."
    name = _mm_or_si128(name, Equals(v, u'_'));
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(name)) ^ 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(__builtin_ctz(other)) / 2;
  }
#endif
  return i;
}

inline bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Names of the level: a surrogate pair of the planes U+10000 to U+EFFFF is a name character
// too (the code unit tests alone know the Basic Multilingual Plane only).
inline bool IsNameStartUnitWF(char16_t c) {
  return text::IsNameStartChar(c) || (c >= 0xD800 && c <= 0xDB7F);
}
inline bool IsNameUnitWF(char16_t c) {
  return text::IsNameChar(c) || (c >= 0xD800 && c <= 0xDB7F) || (c >= 0xDC00 && c <= 0xDFFF);
}

inline bool IsHeaderType(Type t) {
  return t == Type::kOpenXMLDeclaration || t == Type::kXMLDeclarationAttribute ||
         t == Type::kOpenElement || t == Type::kAttribute;
}
inline bool IsDeclarationHeader(Type t) {
  return t == Type::kOpenXMLDeclaration || t == Type::kXMLDeclarationAttribute;
}

std::string Utf8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

}  // namespace

XMLReader::XMLReader() : reader_(16384), main_buffer_(1024), entity_buffer_(16) {
  reader_token_ = &token_;
}

XMLReader::XMLReader(platform::Stream& stream, text::Encoding* force_encoding) : XMLReader() {
  InitStream(stream, force_encoding);
}

XMLReader::~XMLReader() = default;

// ---------------------------------------------------------------------------------------
// Input

void XMLReader::InitStream(platform::Stream& stream, text::Encoding* force_encoding) {
  reader_.InitStream(stream, text::Encoding::UTF8());
  ResetReaderState(force_encoding);
}

void XMLReader::InitFile(const std::string& file_name, text::Encoding* force_encoding) {
  reader_.InitFile(file_name, text::Encoding::UTF8());
  ResetReaderState(force_encoding);
}

void XMLReader::InitBuffer(const void* buffer, int64_t buffer_length,
                           text::Encoding* force_encoding) {
  reader_.InitBuffer(buffer, buffer_length, text::Encoding::UTF8());
  ResetReaderState(force_encoding);
}

void XMLReader::InitBuffer(const text::ByteArray& buffer, text::Encoding* force_encoding) {
  reader_.InitBuffer(buffer, text::Encoding::UTF8());
  ResetReaderState(force_encoding);
}

void XMLReader::InitXML(std::u16string_view xml) {
  reader_.InitString(xml);
  ResetReaderState(text::Encoding::NativeStringEncoding());
}

void XMLReader::InitXML_UTF8(std::string_view xml) {
  reader_.InitString_UTF8(xml);
  ResetReaderState(text::Encoding::UTF8());
}

void XMLReader::ReleaseDocument() { reader_.ReleaseDocument(); }

void XMLReader::SetEncoding(text::EncodingHandle encoding) {
  reader_.SetEncoding(std::move(encoding));
  force_encoding_ = true;
}

void XMLReader::SetAttributeTokens(XMLReaderTokenList* attribute_tokens) {
  attribute_tokens_ = attribute_tokens;
  reader_token_ = &token_;
}

void XMLReader::ResetReaderState(text::Encoding* force_encoding) {
  allow_set_encoding_from_file_ = !reader_.BOMFound();
  detour_ = false;
  entity_reader_active_ = false;
  open_entities_.clear();
  subset_read_ = false;
  doctype_seen_ = false;
  doctype_name_.clear();
  external_subset_ = false;
  standalone_ = false;
  declaration_step_ = 0;
  header_name_count_ = 0;
  pending_defaults_.clear();
  pending_finish_ = nullptr;
  element_attributes_ = nullptr;
  skipped_pending_ = false;
  at_document_start_ = true;
  document_element_found_ = false;
  elements_to_close_ = 0;
  last_token_type_ = Type::kDocumentStart;
  expanded_length_ = 0;
  ClearOpenElements();
  reader_token_ = &token_;
  if (attribute_tokens_ != nullptr) attribute_tokens_->Clear();
  reader_.SetErrorHandling(reader_settings_.ErrorHandling());
  // Strict reading rejects bytes that do not decode; lenient reading takes their U+FFFD.
  reader_.SetInvalidBytesError(IsStrict() ? &MakeInvalidByteSequenceError : nullptr);
  // A buffered input keeps everything read until the encoding is settled, so that the
  // declaration can be read again in another encoding. With a byte-order mark it is settled
  // already, and nothing would ever release the block: the stream would keep the whole
  // document in memory.
  if (allow_set_encoding_from_file_) reader_.BlockFlushTempBuffer();
  if (force_encoding != nullptr) {
    reader_.SetEncoding(force_encoding);
    force_encoding_ = true;
  } else {
    force_encoding_ = false;
  }
}

// ---------------------------------------------------------------------------------------
// Dispatch

bool XMLReader::ReadNextToken(XMLReaderToken*& out_token) {
  bool result = ReadToken(out_token);
  // The level ends a text token where an entity's content or a skipped entity begins; one
  // that is empty for that reason is no token.
  while (detour_ && result && out_token->token_type == Type::kText &&
         out_token->token_value.empty()) {
    result = ReadToken(out_token);
  }
  return result;
}

// One close owed by lenient end-tag recovery, under the name of the element it closes.
bool XMLReader::DeliverPendingClose(XMLReaderToken*& out_token) {
  TakeInnermost(Type::kCloseElement);
  CloseOpenElement(false);
  last_token_type_ = Type::kCloseElement;
  --elements_to_close_;
  out_token = reader_token_;
  return true;
}

// The input has ended: no token, and an error when elements are still open.
bool XMLReader::ReadEnd() {
  ReleaseDocument();
  if (IsStrict() && !open_elements_.Empty()) {
    Fail<XMLParseErrorInvalidStructure>(text::messages::kUnclosedElements);
  } else if (IsWellFormed()) {
    CheckEndWF();
  }
  return false;
}

// Outside a header: c, just read, starts markup, a reference delivered as a token, or text.
inline void XMLReader::ReadContentToken(char16_t c) {
  if (c == u'<') {
    ReadMarkup();
    return;
  }
  if (c == u'&' && !reader_settings_.ExpandEntities()) {
    if (IsWellFormed()) {
      ReadEntityReferenceWF();
    } else {
      ReadEntityReference();
    }
    return;
  }
  reader_.UndoRead();
  ReadText(true);
}

// In a start tag or the XML declaration: c, just read, ends the header, closes it with "/>"
// or "?>" (the start tag and the declaration mirror each other), or starts an attribute.
inline XMLReader::HeaderStep XMLReader::ReadHeaderToken(char16_t c) {
  const Type last = last_token_type_;
  const bool declaration = IsDeclarationHeader(last);
  const char16_t closer = declaration ? u'?' : u'/';
  if (c == u'<') {
    if (IsStrict()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInElementHeader, "<");
      return HeaderStep::kFailed;
    }
  } else if (c == u'>') {
    ReadHeaderEnd();
    return HeaderStep::kToken;
  } else if (c == closer) {
    return ReadHeaderCloseEnd() ? HeaderStep::kToken : HeaderStep::kAgain;
  } else if (c != u'?' && c != u'/') {
    if (!IsSpace(c) && (last == Type::kAttribute || last == Type::kXMLDeclarationAttribute) &&
        IsWellFormed()) {
      // The attribute just read stands last in an attached list, else in the record.
      Fail<XMLParseErrorInvalidCharacter>(kMsgAttributesNeedSpace,
                                          attribute_tokens_ != nullptr
                                              ? attribute_tokens_->Last()->token_name
                                              : token_.token_name);
      return HeaderStep::kFailed;
    }
    bool more = true;
    while (more && IsSpace(c)) more = Read(c);
    if (!more) return HeaderStep::kAgain;  // the end of the input, met by the next dispatch
    if (c == closer) return ReadHeaderCloseEnd() ? HeaderStep::kToken : HeaderStep::kAgain;
    if (c == u'>' && !declaration) {
      ReadHeaderEnd();
      return HeaderStep::kToken;
    }
  }
  // An attribute, and what reads as one: a "<" in lenient mode, and the other header's
  // closer. A "?" in a start tag (or a "/" in the declaration) is no text: read as text, it
  // would leave the header unfinished and its element open without a start, in strict mode
  // too.
  ReadAttribute(c);
  return HeaderStep::kToken;
}

inline bool XMLReader::ReadToken(XMLReaderToken*& out_token) {
  if (HasError()) return false;
  if (detour_) {
    if (ReadDetourToken(out_token)) return true;
    if (HasError()) return false;
  }
  if (elements_to_close_ > 0) return DeliverPendingClose(out_token);
  if (reader_settings_.BreakReading() == text::XMLBreakReading::kAfterDocumentElement &&
      document_element_found_ && open_elements_.Empty()) {
    out_token = reader_token_;
    return false;
  }
  // Lenient recovery from a stray "/" or "?" in a header drops it and dispatches again; a
  // loop rather than a nested call, so that no input can make the stack grow.
  for (;;) {
    reader_token_ = &token_;
    char16_t c;
    if (!Read(c)) return ReadEnd();
    if (!IsHeaderType(last_token_type_)) {
      ReadContentToken(c);
      break;
    }
    const HeaderStep step = ReadHeaderToken(c);
    if (step == HeaderStep::kFailed) return false;
    if (step == HeaderStep::kToken) break;
  }
  last_token_type_ = reader_token_->token_type;
  if (IsWellFormed() && !HasError()) CheckTokenWF();
  out_token = reader_token_;
  return !HasError();
}

void XMLReader::DeliverMainBuffer(Type type) {
  reader_token_->token_name.clear();
  // A large text moves into the token instead of being copied: a text node of hundreds of
  // megabytes then exists once, not twice. Every token starts by emptying the buffer, so
  // none reads what a delivery left there.
  main_buffer_.MoveInto(reader_token_->token_value);
  reader_token_->token_type = type;
}

// ---------------------------------------------------------------------------------------
// Elements and attributes

// Lenient reading of a "<" that starts no markup: what was read of it begins a text token,
// which ends at once when next (the code unit after it, given back) opens markup again.
void XMLReader::ReadMarkupAsText(std::u16string_view start, char16_t next) {
  main_buffer_.WriteString(start);
  if (next == u'<') {
    DeliverMainBuffer(Type::kText);
  } else {
    ReadText(false);
  }
}

void XMLReader::ReadMarkup() {
  EmptyBuffer(main_buffer_);
  char16_t c;
  bool more = Read(c);
  if (more && c == u'!') {
    char16_t next = 0;
    if (Read(next)) reader_.UndoRead();
    switch (next) {
      case u'-':
        if (IsWellFormed()) {
          ReadCommentWF();
        } else {
          ReadDelimitedSection(Type::kComment, u"<!--", false, false, u"-->");
        }
        return;
      case u'D':
      case u'd':
        if (IsWellFormed()) {
          ReadDocTypeWF();
        } else {
          ReadDelimitedSection(Type::kDocType, u"<!DOCTYPE", true, true, u">");
        }
        return;
      case u'[':
        ReadDelimitedSection(Type::kCData, u"<![CDATA[", false, false, u"]]>");
        return;
      default:
        if (IsStrict()) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, "<");
          return;
        }
        ReadMarkupAsText(u"<!", next);
        return;
    }
  }
  if (more && c == u'/') {
    ReadCloseElement();
  } else if (more && c == u'?') {
    ReadProcessingInstruction();
  } else {
    ReadElementStart(more ? c : 0);
  }
}

// Reads a name whose first code unit c has just been read into out: the run that follows in
// the decoded block in one piece, then on across block ends. c becomes the code unit that
// ended the name; the result is false when the input ended instead.
template <typename Pred>
bool XMLReader::ReadName(Pred pred, char16_t& c, std::u16string& out) {
  std::u16string_view rest = reader_.RemainingBlock();
  size_t n = ScanAsciiNameRun(rest.data(), rest.size());
  while (n < rest.size() && pred(rest[n])) ++n;
  // c normally stands just before the rest of the block: then the name is one piece.
  if (reader_.LastDeliveredBefore(rest.data()) && rest.data()[-1] == c) {
    text::AssignUnits(out, rest.data() - 1, n + 1);
  } else {
    out.assign(1, c);
    out.append(rest.data(), n);
  }
  reader_.Consume(n);
  for (;;) {
    if (!Read(c)) return false;
    if (!pred(c)) return true;
    out.push_back(c);
    rest = reader_.RemainingBlock();
    n = 0;
    while (n < rest.size() && pred(rest[n])) ++n;
    if (n > 0) {
      out.append(rest.data(), n);
      reader_.Consume(n);
    }
  }
}

namespace {
constexpr auto kNameChar = [](char16_t c) { return text::IsNameChar(c); };
constexpr auto kLenientNameChar = [](char16_t c) { return IsLenientNameChar(c); };
constexpr auto kNameCharWF = [](char16_t c) { return IsNameUnitWF(c); };
}  // namespace

void XMLReader::ReadElementStart(char16_t c) {
  bool more = c != 0 || !reader_.Eof();
  std::u16string& name = reader_token_->token_name;
  if (IsStrict()) {
    const bool wf = IsWellFormed();
    if (!more || !(text::IsNameStartChar(c) || (wf && IsNameStartUnitWF(c)))) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, "<");
      return;
    }
    more = wf ? ReadName(kNameCharWF, c, name) : ReadName(kNameChar, c, name);
    if (!more) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidElementName, name);
      return;
    }
    if (c == u'/' || c == u'>') {
      reader_.UndoRead();
    } else if (!IsSpace(c)) {
      name.push_back(c);
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidElementName, name);
      return;
    }
  } else {
    if (!more || !text::IsNameChar(c)) {
      if (more) reader_.UndoRead();
      ReadMarkupAsText(u"<", more ? c : 0);
      return;
    }
    more = ReadName(kLenientNameChar, c, name);
    if (more && (c == u'/' || c == u'>')) reader_.UndoRead();
  }
  SettleEncoding();
  if (IsWellFormed() && !fragment_ && document_element_found_ && open_elements_.Empty()) {
    Fail<XMLParseErrorInvalidStructure>(kMsgSecondDocumentElement, name);
    return;
  }
  document_element_found_ = true;
  reader_token_->token_value.clear();
  reader_token_->token_type = Type::kOpenElement;
  if (!PushOpenElement()) return;
  if (attribute_tokens_ != nullptr) attribute_tokens_->Clear();
  if (IsWellFormed()) CheckElementStartWF();
}

void XMLReader::ReadAttribute(char16_t c) {
  const bool declaration = IsDeclarationHeader(last_token_type_);
  if (attribute_tokens_ != nullptr) {
    reader_token_ = attribute_tokens_->ReserveToken();
    attribute_tokens_->CommitToken();
  }
  XMLReaderToken& token = *reader_token_;
  bool more = true;
  if (IsStrict()) {
    const bool wf = IsWellFormed();
    if (!more || !(text::IsNameStartChar(c) || (wf && IsNameStartUnitWF(c)))) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kAttributeStart, CodeUnitText(c));
      return;
    }
    more = wf ? ReadName(kNameCharWF, c, token.token_name) : ReadName(kNameChar, c, token.token_name);
  } else {
    more = ReadName(kLenientNameChar, c, token.token_name);
  }
  while (more && IsSpace(c)) more = Read(c);
  bool value_in_token = false;
  if (!more || c != u'=') {
    if (IsStrict()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kEqualSignMustFollow, token.token_name);
      return;
    }
    EmptyBuffer(main_buffer_);
    if (more) reader_.UndoRead();
  } else {
    more = Read(c);
    while (more && IsSpace(c)) more = Read(c);
    if (more && (c == u'"' || c == u'\'')) {
      EmptyBuffer(main_buffer_);
      value_in_token = IsWellFormed() ? ReadAttributeValueWF(c) : ReadAttributeValue(c);
    } else if (IsStrict()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kAttributeValueNeedsQuotes,
                                          token.token_name);
      return;
    } else {
      EmptyBuffer(main_buffer_);
      if (more) ReadUnquotedValue(c);
    }
  }
  if (HasError()) return;
  if (!value_in_token) text::AssignUnits(token.token_value, main_buffer_.View());
  token.token_type = declaration ? Type::kXMLDeclarationAttribute : Type::kAttribute;
  if (IsWellFormed()) {
    CheckAttributeWF(declaration);
    if (HasError()) return;
  }
  if (declaration && !force_encoding_ && allow_set_encoding_from_file_ &&
      token.token_name == u"encoding") {
    std::u16string value = token.token_value;
    ApplyDeclaredEncoding(value);
  }
}

// Reads a quoted value after its opening quote. A value that lies whole in the decoded block
// and holds nothing to convert goes straight into the token (true); anything else collects
// in the main buffer.
bool XMLReader::ReadAttributeValue(char16_t quote) {
  if (TakeQuotedValue<ScanAttributeRun>(quote)) return true;
  char16_t c;
  for (;;) {
    // Runs, the closing quote and the common references where they lie in the decoded
    // block; the rest, and block ends, one code unit at a time.
    const std::u16string_view rest = reader_.RemainingBlock();
    if (!rest.empty()) {
      const char16_t first = rest[0];
      if (first == quote) {
        reader_.Consume(1);
        return false;
      }
      if (first == u'&') {
        char16_t unit;
        const size_t length = ReadShortReference(reader_settings_, rest.substr(1), unit);
        if (length != 0) {
          main_buffer_.WriteChar(unit);
          reader_.Consume(length + 1);
          AppendQuotedRun<ScanAttributeRun>(quote);
          continue;
        }
      }
    }
    if (!Read(c) || c == quote) return false;
    if (IsAttrRunChar(c, quote)) {
      main_buffer_.WriteChar(c);
      AppendQuotedRun<ScanAttributeRun>(quote);
    } else if (c == u'\n' || c == u'\r') {
      ProcessLineBreak(c, reader_settings_, reader_, main_buffer_);
    } else if (c == u'&') {
      ExpandEntity();
      if (HasError()) return false;
    } else if (IsStrict()) {  // "<" or an invalid code unit
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInAttribute,
                                          HexCodeUnit(c, false));
      return false;
    } else {
      main_buffer_.WriteChar(c);
    }
  }
  return false;
}

void XMLReader::ReadUnquotedValue(char16_t c) {
  bool more = true;
  while (more && !text::IsNameBreakChar(c)) {
    if (c == u'&') {
      ExpandEntity();
      if (HasError()) return;
    } else {
      main_buffer_.WriteChar(c);
    }
    more = Read(c);
  }
  if (more && (c == u'/' || c == u'>')) reader_.UndoRead();
}

void XMLReader::ReadHeaderEnd() {
  const bool declaration = IsDeclarationHeader(last_token_type_);
  if (IsWellFormed()) {
    if (declaration) {
      // The XML declaration ends with "?>".
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInElementHeader, ">");
      return;
    }
    AddAttributeDefaultsWF();
  }
  if (declaration) {
    TakeInnermost(Type::kFinishXMLDeclarationClose);
    CloseOpenElement(false);
    SettleEncoding();
  } else {
    TakeInnermost(Type::kFinishOpenElement);
  }
}

bool XMLReader::ReadHeaderCloseEnd() {
  const bool declaration = IsDeclarationHeader(last_token_type_);
  char16_t c;
  bool more = Read(c);
  if (more && c == u'>') {
    if (IsWellFormed()) {
      if (declaration) {
        CheckDeclarationEndWF();
        if (HasError()) return true;
      } else {
        AddAttributeDefaultsWF();
      }
    }
    TakeInnermost(declaration ? Type::kFinishXMLDeclarationClose : Type::kFinishOpenElementClose);
    CloseOpenElement(false);
    // Only the first declaration names the encoding: one further on in the prolog is read
    // in it, as the document node reports it, and decoding the bytes again there would
    // deliver the tokens between the two twice.
    if (declaration) SettleEncoding();
    return true;
  }
  if (IsStrict()) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInElementHeader,
                                        declaration ? "?" : "/");
    return true;
  }
  if (more) reader_.UndoRead();
  return false;
}

void XMLReader::ReadCloseElement() {
  std::u16string& name = reader_token_->token_name;
  char16_t c;
  bool more = Read(c);
  if (IsStrict()) {
    const bool wf = IsWellFormed();
    if (!more || !(text::IsNameStartChar(c) || (wf && IsNameStartUnitWF(c)))) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kStringInText,
                                          "</" + (more ? CodeUnitText(c) : std::string()));
      return;
    }
    more = wf ? ReadName(kNameCharWF, c, name) : ReadName(kNameChar, c, name);
    while (more && IsSpace(c)) more = Read(c);
    if (!more || c != u'>') {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kStringInText, "</" + Utf8(name));
      return;
    }
  } else {
    if (!more || !text::IsNameChar(c)) {
      if (more) reader_.UndoRead();
      ReadMarkupAsText(u"</", more ? c : 0);
      return;
    }
    more = ReadName(kLenientNameChar, c, name);
    while (more && c != u'>') more = Read(c);
  }
  reader_token_->token_value.clear();
  reader_token_->token_type = Type::kCloseElement;
  CloseOpenElement(true);
}

void XMLReader::CloseOpenElement(bool name_test) {
  const int32_t count = open_elements_.Count();
  if (count == 0) {
    if (IsStrict()) Fail<XMLParseErrorInvalidStructure>(text::messages::kTooManyElementsClosed);
    return;
  }
  const std::u16string_view innermost = open_elements_.Innermost();
  std::u16string& name = reader_token_->token_name;
  if (name_test && !name.empty() && name != innermost) {
    if (IsStrict()) {
      Fail<XMLParseErrorInvalidStructure>(text::messages::kWrongElementClosed, name, innermost);
      return;
    }
    if (!open_names_indexed_) {
      for (int32_t k = 0; k < count; ++k) ++open_name_counts_[std::u16string(open_elements_.At(k))];
      open_names_indexed_ = true;
    }
    if (open_name_counts_.count(name) != 0) {
      for (int32_t k = count - 2; k >= 0; --k) {
        if (open_elements_.At(k) == name) {
          elements_to_close_ = count - k - 1;
          break;
        }
      }
    }
    name.assign(innermost);
  }
  PopOpenElement();
}

// The record gets the innermost open element's name, as the tokens that end or close an
// element carry it.
void XMLReader::TakeInnermost(Type type) {
  reader_token_ = &token_;
  text::AssignUnits(token_.token_name, open_elements_.Innermost());
  token_.token_value.clear();
  token_.token_type = type;
}

bool XMLReader::PushOpenElement() {
  if (!open_elements_.Push(reader_token_->token_name)) {
    Fail<XMLParseErrorInvalidStructure>(kMsgOpenNamesLimit);
    return false;
  }
  if (open_names_indexed_) ++open_name_counts_[reader_token_->token_name];
  return true;
}

void XMLReader::PopOpenElement() {
  if (open_names_indexed_) {
    open_name_key_.assign(open_elements_.Innermost());
    auto it = open_name_counts_.find(open_name_key_);
    if (--it->second == 0) open_name_counts_.erase(it);
  }
  open_elements_.Pop();
}

void XMLReader::ClearOpenElements() {
  open_elements_.Clear();
  open_name_counts_.clear();
  open_names_indexed_ = false;
}

// ---------------------------------------------------------------------------------------
// Text and references

void XMLReader::ReadText(bool clear) {
  if (clear) EmptyBuffer(main_buffer_);
  const bool strict = IsStrict();
  int brackets = 0;  // consecutive "]" just before, to find "]]>" in strict mode
  char16_t c;
  while (Read(c)) {
    if (IsTextRunChar(c)) {
      main_buffer_.WriteChar(c);
      std::u16string_view rest = reader_.RemainingBlock();
      size_t n = ScanTextRun(rest);
      if (n > 0) {
        main_buffer_.WriteString(rest.substr(0, n));
        reader_.Consume(n);
      }
      brackets = 0;
      continue;
    }
    switch (c) {
      case u'\n':
      case u'\r':
        ProcessLineBreak(c, reader_settings_, reader_, main_buffer_);
        brackets = 0;
        break;
      case u'<':
        reader_.UndoRead();
        DeliverMainBuffer(Type::kText);
        return;
      case u'&':
        if (!reader_settings_.ExpandEntities()) {
          reader_.UndoRead();
          DeliverMainBuffer(Type::kText);
          return;
        }
        if (IsWellFormed()) {
          if (!ExpandEntityWF()) {
            if (!HasError()) DeliverMainBuffer(Type::kText);
            return;
          }
        } else if (!TakeShortReference()) {
          ExpandEntity();
          if (HasError()) return;
        }
        brackets = 0;
        break;
      case u'>':
        if (strict && brackets >= 2) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, ">");
          return;
        }
        main_buffer_.WriteChar(c);
        brackets = 0;
        break;
      case u']':
        main_buffer_.WriteChar(c);
        ++brackets;
        break;
      default:  // an invalid code unit
        if (strict) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText,
                                              HexCodeUnit(c, true));
          return;
        }
        main_buffer_.WriteChar(c);
        brackets = 0;
        break;
    }
  }
  DeliverMainBuffer(Type::kText);
}

void XMLReader::CountExpansion(size_t length) {
  // Replacement text parsed by the reader of an entity counts against the document's budget.
  XMLReader& root = Root();
  root.expanded_length_ += static_cast<int64_t>(length);
  if (root.expanded_length_ > EntityExpansionBudget(root.reader_)) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgEntityExpansionLimit);
  }
}

bool XMLReader::AppendResolvedReference(ReferenceResult& reference) {
  if (!ReadReference(reader_settings_, reader_, entity_buffer_, reference)) return false;
  if (reference.value.size() > 1) CountExpansion(reference.value.size());
  if (!HasError()) main_buffer_.WriteString(reference.value);
  return true;
}

bool XMLReader::TakeResolvedEntityToken(XMLReaderToken& token) {
  if (!ProcessEntity(reader_settings_, reader_, entity_buffer_, entity_value_, entity_name_,
                     entity_raw_text_)) {
    return false;
  }
  if (entity_value_.size() > 1) {
    CountExpansion(entity_value_.size());
    if (HasError()) return true;
  }
  token.token_name = entity_name_;
  token.token_value = entity_value_;
  token.token_type = Type::kEntityReference;
  return true;
}

void XMLReader::ExpandEntity() {
  ReferenceResult reference;
  if (AppendResolvedReference(reference)) return;
  entity_raw_text_.clear();
  AppendReferenceRawText(reference, entity_raw_text_);
  if (IsStrict()) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
  } else {
    main_buffer_.WriteString(entity_raw_text_);
  }
}

void XMLReader::ReadEntityReference() {
  XMLReaderToken& token = *reader_token_;
  if (TakeResolvedEntityToken(token)) return;
  if (IsStrict()) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
  } else {
    token.token_name.clear();
    token.token_value = entity_raw_text_;
    token.token_type = Type::kText;
  }
}

// ---------------------------------------------------------------------------------------
// Node path

std::u16string_view XMLReader::GetNodePath(int32_t index) const {
  if (index < 0 || index >= NodePathCount()) {
    throw platform::ListIndexError(text::messages::kListIndexOutOfRange);
  }
  return open_elements_.At(index);
}

void XMLReader::NodePathAssignTo(std::vector<std::u16string>& node_path) const {
  node_path.clear();
  for (int32_t i = 0; i < NodePathCount(); ++i) node_path.emplace_back(GetNodePath(i));
}

std::u16string XMLReader::NodePathAsString() const {
  std::u16string path;
  for (int32_t i = 0; i < NodePathCount(); ++i) {
    if (i > 0) path.push_back(u'/');
    path += GetNodePath(i);
  }
  return path;
}

namespace {

template <typename List>
bool PathEquals(const XMLReader& reader, const List& names, size_t count) {
  size_t i = 0;
  for (const auto& name : names) {
    if (i == count) break;
    if (std::u16string_view(name) != reader.GetNodePath(static_cast<int32_t>(i))) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool XMLReader::NodePathMatch(const std::vector<std::u16string>& node_path) const {
  return node_path.size() == static_cast<size_t>(NodePathCount()) &&
         PathEquals(*this, node_path, node_path.size());
}

bool XMLReader::NodePathMatch(std::initializer_list<std::u16string_view> node_path) const {
  return node_path.size() == static_cast<size_t>(NodePathCount()) &&
         PathEquals(*this, node_path, node_path.size());
}

bool XMLReader::NodePathMatch(std::u16string_view node_path) const {
  std::vector<std::u16string> parts;
  text::SplitByDelimiter(node_path, u'/', parts, false);
  return NodePathMatch(parts);
}

bool XMLReader::RefIsChildOfNodePath(const std::vector<std::u16string>& ref_node_path) const {
  return static_cast<size_t>(NodePathCount()) == ref_node_path.size() + 1 &&
         PathEquals(*this, ref_node_path, ref_node_path.size());
}

bool XMLReader::RefIsChildOfNodePath(
    std::initializer_list<std::u16string_view> ref_node_path) const {
  return static_cast<size_t>(NodePathCount()) == ref_node_path.size() + 1 &&
         PathEquals(*this, ref_node_path, ref_node_path.size());
}

bool XMLReader::RefIsParentOfNodePath(const std::vector<std::u16string>& ref_node_path) const {
  return ref_node_path.size() == static_cast<size_t>(NodePathCount()) + 1 &&
         PathEquals(*this, ref_node_path, static_cast<size_t>(NodePathCount()));
}

bool XMLReader::RefIsParentOfNodePath(
    std::initializer_list<std::u16string_view> ref_node_path) const {
  return ref_node_path.size() == static_cast<size_t>(NodePathCount()) + 1 &&
         PathEquals(*this, ref_node_path, static_cast<size_t>(NodePathCount()));
}

}  // namespace tolvane::xml
