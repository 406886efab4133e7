// The less frequent markup of the tokenizer: comments, CDATA sections and document type
// declarations (one routine for delimited sections, with the internal DTD subset),
// processing instructions with the XML declaration, and the switch of the text encoding
// that the declaration asks for.
#include <algorithm>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/code_pages.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

using platform::EqualsIgnoringAsciiCase;
using Type = XMLReaderTokenType;

namespace {

inline bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

// The declaration naming an encoding has been read as ASCII already, so the document's
// bytes are ASCII where the declaration stands. An encoding that reads those bytes
// otherwise (UTF-16, UTF-32, EBCDIC) cannot be the document's: switching to it would
// decode the whole document as garbage, so the reading stays as it is.
bool ReadsDeclarationAlike(const text::Encoding& encoding) {
  static constexpr char kProbe[] = "<?xml version=\"1.0\" encoding=\"x\"?>";
  std::u16string decoded;
  encoding.Decode(kProbe, decoded);
  const std::string_view probe = kProbe;
  return decoded.size() == probe.size() && std::equal(probe.begin(), probe.end(), decoded.begin());
}

}  // namespace

void XMLReader::ReadDelimitedSection(Type type, std::u16string_view opening, bool subset_allowed,
                                     bool white_space_required, std::u16string_view closing) {
  EmptyBuffer(main_buffer_);
  main_buffer_.WriteString(u"<!");
  bool matched = true;
  bool more = true;
  char16_t c = 0;
  // The level matches the keywords exactly; the plain modes ignore their case.
  const bool wf = IsWellFormed();
  for (size_t i = 2; i < opening.size(); ++i) {
    more = Read(c);
    if (!more || opening[i] != (wf ? c : AsciiUpper(c))) {
      if (more) reader_.UndoRead();
      matched = false;
      break;
    }
    main_buffer_.WriteChar(c);
  }
  if (matched && white_space_required) {
    more = Read(c);
    if (more) main_buffer_.WriteChar(c);
    matched = more && IsSpace(c);
  }
  if (!matched) {
    if (IsStrict()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, "<");
    } else if (more && c == u'<') {
      DeliverMainBuffer(Type::kText);
    } else {
      ReadText(false);
    }
    return;
  }

  EmptyBuffer(main_buffer_);
  const size_t n = closing.size();
  char16_t window[4] = {};
  bool closed = false;
  do {
    std::memmove(window, window + 1, (n - 1) * sizeof(char16_t));
    more = Read(c);
    if (!more) break;
    if (c == u'[' && subset_allowed) {
      main_buffer_.WriteChar(u'[');
      ReadInternalSubset();
      std::memset(window, 0, sizeof(window));
    } else if (wf && (c == u'\r' || c == u'\n')) {
      ProcessLineBreak(c, reader_settings_, reader_, main_buffer_);
      std::memset(window, 0, sizeof(window));
    } else {
      if (IsStrict() && text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
        Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText,
                                            HexCodeUnit(c, false));
        return;
      }
      window[n - 1] = c;
      main_buffer_.WriteChar(c);
    }
    closed = std::u16string_view(window, n) == closing;
  } while (!closed && !HasError());
  if (!more && IsStrict() && !HasError()) {
    // The section runs into the end of the input: the code unit 0 that marks the end counts as
    // an invalid character.
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, HexCodeUnit(0, false));
    return;
  }
  // In lenient mode a section that the input ends inside of keeps everything read.
  if (closed) main_buffer_.RemoveLastString(static_cast<int32_t>(n));
  DeliverMainBuffer(type);
}

void XMLReader::ReadInternalSubset() {
  // The subset's text is captured as it is read, so that a subset spanning many decoded
  // blocks is kept whole; the entity declarations are read whole either way.
  std::u16string raw;
  reader_.StartCapture(&raw);
  try {
    reader_settings_.LoadDTD(reader_, true);
  } catch (...) {
    reader_.StopCapture();
    main_buffer_.WriteString(raw);
    throw;
  }
  reader_.StopCapture();
  main_buffer_.WriteString(raw);
}

void XMLReader::ReadProcessingInstruction() {
  EmptyBuffer(main_buffer_);
  char16_t c;
  bool more = Read(c);
  const bool wf = IsWellFormed();
  if (IsStrict()) {
    if (!more || !(text::IsNameStartChar(c) || (wf && c >= 0xD800 && c <= 0xDB7F))) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kStringInText,
                                          "<?" + (more ? CodeUnitText(c) : std::string()));
      return;
    }
    main_buffer_.WriteChar(c);
    while ((more = Read(c)) &&
           (text::IsNameChar(c) || (wf && c >= 0xD800 && c <= 0xDFFF && !(c >= 0xDB80 && c <= 0xDBFF)))) {
      main_buffer_.WriteChar(c);
    }
    if (!more || !(IsSpace(c) || c == u'?')) {
      if (more) main_buffer_.WriteChar(c);
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kStringInText,
                                          "<?" + platform::Utf16ToUtf8(main_buffer_.View()));
      return;
    }
  } else {
    while (more && !text::IsNameBreakChar(c)) {
      main_buffer_.WriteChar(c);
      more = Read(c);
    }
  }
  XMLReaderToken& token = *reader_token_;
  token.token_name.assign(main_buffer_.View());
  if (wf && EqualsIgnoringAsciiCase(token.token_name, u"xml")) {
    // The target "xml" is the XML declaration's alone, and only at the very start; "xml"
    // in any other case is reserved.
    if (token.token_name != u"xml" || !reader_settings_.RecognizeXMLDeclaration()) {
      Fail<XMLParseErrorInvalidCharacter>(kMsgReservedPITarget, token.token_name);
      return;
    }
    if (fragment_ || !at_document_start_) {
      Fail<XMLParseErrorInvalidCharacter>(kMsgXMLDeclarationNotAtStart);
      return;
    }
    if (c == u'?') reader_.UndoRead();
  }
  if (!document_element_found_ && reader_settings_.RecognizeXMLDeclaration() &&
      EqualsIgnoringAsciiCase(token.token_name, u"xml")) {
    token.token_value.clear();
    token.token_type = Type::kOpenXMLDeclaration;
    PushOpenElement();
    return;
  }
  token.token_type = Type::kProcessingInstruction;
  if (wf) {
    if (!more) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, ShownCodeUnit(0));
      return;
    }
    ReadProcessingInstructionContentWF(token, c);
    return;
  }
  EmptyBuffer(main_buffer_);
  if (!more) {
    token.token_value.clear();
    return;
  }
  char16_t p = c;
  if (!IsStrict() && token.token_name.empty()) reader_.UndoRead();
  bool closed = false;
  while ((more = Read(c))) {
    if (p == u'?' && c == u'>') {
      closed = true;
      break;
    }
    main_buffer_.WriteChar(c);
    p = c;
  }
  // Without "?>" (the input ended) everything read is kept.
  if (closed) main_buffer_.RemoveLastChar();
  token.token_value.assign(main_buffer_.View());
}

void XMLReader::SettleEncoding() {
  if (!allow_set_encoding_from_file_) return;
  allow_set_encoding_from_file_ = false;
  reader_.UnblockFlushTempBuffer();
}

void XMLReader::ApplyDeclaredEncoding(const std::u16string& value) {
  text::EncodingHandle encoding;
  if (!text::Encoding::EncodingFromAlias(value, encoding)) {
    // A name beyond the table may still be one that the platform's converter knows; read in
    // the encoding in use instead, such a document would come out garbled.
    if (!text::Encoding::EncodingFromConverterName(value, encoding)) return;
    if (encoding.get() == reader_.Encoding()) return;
    if (encoding.Owns() && encoding->CodePage() != 0 &&
        encoding->CodePage() == text::Encoding::EncodingCodePage(reader_.Encoding())) {
      return;  // another name of the code page in use: nothing to switch
    }
  }
  if (encoding.get() == reader_.Encoding()) return;
  if (!ReadsDeclarationAlike(*encoding)) return;
  reader_.SetEncoding(std::move(encoding));
  SettleEncoding();
  const std::u16string name = reader_token_->token_name;
  last_token_type_ = Type::kDocumentStart;
  declaration_step_ = 0;
  at_document_start_ = true;
  ClearOpenElements();
  // Read the prolog again in the new encoding up to this very attribute; the caller then
  // delivers it, and sees the tokens before it only once.
  bool in_declaration = false;
  XMLReaderToken* token = nullptr;
  while (ReadNextToken(token)) {
    if (token->token_type == Type::kOpenXMLDeclaration) {
      in_declaration = true;
    } else if (token->token_type == Type::kOpenElement) {
      in_declaration = false;
    } else if (token->token_type == Type::kXMLDeclarationAttribute && in_declaration &&
               token->token_name == name) {
      break;
    }
  }
}

}  // namespace tolvane::xml
