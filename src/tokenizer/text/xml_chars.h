// What a UTF-16 code unit is in XML terms (text, name, white space, digit), the string
// checks and splitters built on that, the enumerations the XML layers share, and a few
// fixed texts. Every test works on single code units: both halves of a surrogate pair are
// text characters and neither is a name character.
//
// The tests are called once or more per character of every document, so they are inline:
// ASCII is decided by one table lookup, the rest by range comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::text {

enum class XMLNodeType {
  kDocument,
  kDocType,
  kXMLDeclaration,
  kElement,
  kAttribute,
  kText,
  kEntityReference,
  kCData,
  kComment,
  kProcessingInstruction,
};

enum class XMLIndentType { kNone, kFlat, kIndent };

enum class XMLWhiteSpaceHandling { kTrim, kPreserveAll, kPreserveInTextOnly, kAutoTag };

enum class XMLBreakReading { kNone, kAfterDocumentElement };

enum class XMLLineBreak { kLF, kCR, kCRLF, kDoNotProcess };

enum class XMLChildType { kChild, kAttribute };

enum class XMLPreserveWhiteSpace { kInherit, kPreserve, kDefault };

// Raised by the pooled DOM.
TOLVANE_EXCEPTION(XMLDOMException, platform::Exception);

// Indexed by XMLLineBreak: LF, CR, CR LF, and CR LF for kDoNotProcess.
inline constexpr std::u16string_view kXmlLineBreakText[4] = {u"\n", u"\r", u"\r\n", u"\r\n"};
inline std::u16string_view XmlLineBreakText(XMLLineBreak line_break) {
  return kXmlLineBreakText[static_cast<int>(line_break)];
}
inline constexpr std::u16string_view kXmlPrefix = u"xml";
inline constexpr std::u16string_view kXmlnsPrefix = u"xmlns";
inline constexpr std::u16string_view kXmlSpaceAttr = u"xml:space";

// The classification the tokenizer switches on (same order and numbers as always).
enum class XmlCharKind : uint8_t {
  kLineFeed,             // 0A
  kCarriageReturn,       // 0D
  kSingleQuote,          // '
  kDoubleQuote,          // "
  kAmpersand,            // &
  kLowerThan,            // <
  kGreaterThan,          // >
  kSquareBracketOpen,    // [
  kSquareBracketClose,   // ]
  kCharacter,            // TAB, 20 to FFFD except the above (surrogate halves included)
  kInvalid,              // 00-08, 0B, 0C, 0E-1F, FFFE, FFFF
};

namespace internal {

// Bit flags of the ASCII code units.
enum AsciiFlag : uint8_t {
  kFlagXmlChar = 1 << 0,
  kFlagNameStart = 1 << 1,
  kFlagName = 1 << 2,
  kFlagWhiteSpace = 1 << 3,
  kFlagNameBreak = 1 << 4,
  kFlagHexDigit = 1 << 5,
  // A text character that ends no run: not <, &, ], >, CR, LF, quote or invalid.
  kFlagPlainText = 1 << 6,
  // Like kFlagPlainText, but quotes are plain too (for text outside attribute values).
  kFlagPlainContent = 1 << 7,
};

struct AsciiTables {
  uint8_t flags[128];
  XmlCharKind kinds[128];
};

constexpr AsciiTables MakeAsciiTables() {
  AsciiTables t{};
  for (int c = 0; c < 128; ++c) {
    uint8_t f = 0;
    bool xml_char = c == 0x09 || c == 0x0A || c == 0x0D || c >= 0x20;
    if (xml_char) f |= kFlagXmlChar;
    bool name_start = c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
    if (name_start) f |= kFlagNameStart;
    if (name_start || c == '-' || c == '.' || (c >= '0' && c <= '9')) f |= kFlagName;
    if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20) f |= kFlagWhiteSpace;
    if (c <= 0x20 || c == '"' || c == '\'' || c == '/' || (c >= '<' && c <= '?')) {
      f |= kFlagNameBreak;
    }
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
      f |= kFlagHexDigit;
    }
    XmlCharKind kind = XmlCharKind::kCharacter;
    switch (c) {
      case 0x0A: kind = XmlCharKind::kLineFeed; break;
      case 0x0D: kind = XmlCharKind::kCarriageReturn; break;
      case '\'': kind = XmlCharKind::kSingleQuote; break;
      case '"': kind = XmlCharKind::kDoubleQuote; break;
      case '&': kind = XmlCharKind::kAmpersand; break;
      case '<': kind = XmlCharKind::kLowerThan; break;
      case '>': kind = XmlCharKind::kGreaterThan; break;
      case '[': kind = XmlCharKind::kSquareBracketOpen; break;
      case ']': kind = XmlCharKind::kSquareBracketClose; break;
      default:
        if (!xml_char || c == 0x0A || c == 0x0D) kind = XmlCharKind::kInvalid;
        break;
    }
    t.kinds[c] = kind;
    if (kind == XmlCharKind::kCharacter || kind == XmlCharKind::kSquareBracketOpen) {
      f |= kFlagPlainText | kFlagPlainContent;
    }
    if (kind == XmlCharKind::kSingleQuote || kind == XmlCharKind::kDoubleQuote) {
      f |= kFlagPlainContent;
    }
    t.flags[c] = f;
  }
  return t;
}

inline constexpr AsciiTables kAscii = MakeAsciiTables();

}  // namespace internal

inline XmlCharKind GetXmlCharKind(char16_t c) {
  if (c < 0x80) return internal::kAscii.kinds[c];
  return c < 0xFFFE ? XmlCharKind::kCharacter : XmlCharKind::kInvalid;
}

inline bool IsXmlChar(char16_t c) {
  if (c < 0x80) return internal::kAscii.flags[c] & internal::kFlagXmlChar;
  return c <= 0xFFFD;
}

inline bool IsNameStartChar(char16_t c) {
  if (c < 0x80) return internal::kAscii.flags[c] & internal::kFlagNameStart;
  if (c < 0x300) return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  if (c < 0x2000) return c >= 0x370 && c != 0x37E;
  if (c < 0x3001) {
    return (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF);
  }
  if (c <= 0xD7FF) return true;
  return (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

inline bool IsNameChar(char16_t c) {
  if (c < 0x80) return internal::kAscii.flags[c] & internal::kFlagName;
  if (IsNameStartChar(c)) return true;
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

inline bool IsWhiteSpaceChar(char16_t c) {
  return c < 0x80 && (internal::kAscii.flags[c] & internal::kFlagWhiteSpace);
}
inline bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool IsHexDigit(char16_t c) {
  return c < 0x80 && (internal::kAscii.flags[c] & internal::kFlagHexDigit);
}
inline bool IsSignChar(char16_t c) { return c == u'+' || c == u'-'; }
inline bool IsNameBreakChar(char16_t c) {
  return c < 0x80 && (internal::kAscii.flags[c] & internal::kFlagNameBreak);
}

// Run scanners for the tokenizer: the length of the longest prefix of text made of
// ordinary text characters, that is of kCharacter and "[" code units. ScanTextRun stops
// also at quotes (attribute values); ScanContentRun lets quotes through (element text).
// Neither ever passes CR or LF, so the run can be consumed from the text reader at once.
// Long texts go through the platform's vector scan (platform/scan.h).
namespace internal {

// The vector loop over texts of eight code units or more (xml_chars.cc).
template <bool kStopAtQuotes>
size_t ScanLongRun(const char16_t* p, size_t n);
extern template size_t ScanLongRun<true>(const char16_t* p, size_t n);
extern template size_t ScanLongRun<false>(const char16_t* p, size_t n);

template <bool kStopAtQuotes>
inline size_t ScanRun(std::u16string_view text) {
  const char16_t* const p = text.data();
  const size_t n = text.size();
  if (n >= 8) return ScanLongRun<kStopAtQuotes>(p, n);
  constexpr uint8_t kPlain = kStopAtQuotes ? kFlagPlainText : kFlagPlainContent;
  size_t i = 0;
  for (; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80 ? !(kAscii.flags[c] & kPlain) : c >= 0xFFFE) break;
  }
  return i;
}

}  // namespace internal

inline size_t ScanTextRun(std::u16string_view text) { return internal::ScanRun<true>(text); }
inline size_t ScanContentRun(std::u16string_view text) { return internal::ScanRun<false>(text); }

bool IsAllWhiteSpace(std::u16string_view text);
bool IsAllXmlChars(std::u16string_view text);
bool IsValidXmlName(std::u16string_view text);
bool IsValidEntityName(std::u16string_view text);
bool IsNumber(std::u16string_view text);
bool HasExtraWhiteSpace(std::u16string_view text);
bool IsValidCDataText(std::u16string_view text);
bool IsValidCommentText(std::u16string_view text);
bool IsValidPIContent(std::u16string_view text);

XMLPreserveWhiteSpace PreserveWhiteSpaceFromText(std::u16string_view text);
std::u16string PreserveWhiteSpaceToText(XMLPreserveWhiteSpace value);

// Splits at the first colon; without one the prefix is empty.
void SplitQualifiedName(std::u16string_view name, std::u16string& out_prefix,
                        std::u16string& out_local_name);
// True when name is prefix, ":" and a local name (which then goes to out_local_name).
bool LocalNameForPrefix(std::u16string_view name, std::u16string_view prefix,
                        std::u16string& out_local_name);
std::u16string JoinQualifiedName(std::u16string_view prefix, std::u16string_view local_name);

// Clears list and fills it with the parts of text between delimiters (empty parts kept).
// With consider_quotes, delimiters between matching quotes do not split.
void SplitByDelimiter(std::u16string_view text, char16_t delimiter,
                      std::vector<std::u16string>& list, bool consider_quotes);

}  // namespace tolvane::text
