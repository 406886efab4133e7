#include "tokenizer/text/encodings.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/code_pages.h"

namespace tolvane::text {

const CodePageAlias kCodePageAliases[kCodePageAliasCount] = {
    {1250, u"windows-1250"}, {1251, u"windows-1251"}, {1252, u"windows-1252"},
    {1253, u"windows-1253"}, {1254, u"windows-1254"}, {1255, u"windows-1255"},
    {1256, u"windows-1256"}, {1257, u"windows-1257"}, {1258, u"windows-1258"},
    {28591, u"iso-8859-1"},  {28592, u"iso-8859-2"},  {28593, u"iso-8859-3"},
    {28594, u"iso-8859-4"},  {28595, u"iso-8859-5"},  {28596, u"iso-8859-6"},
    {28597, u"iso-8859-7"},  {28598, u"iso-8859-8"},  {28599, u"iso-8859-9"},
    {28603, u"iso-8859-13"}, {28605, u"iso-8859-15"}, {50220, u"iso-2022-jp"},
    {51932, u"euc-jp"},      {20866, u"koi8-r"},      {21866, u"koi8-u"},
    {437, u"ibm437"},        {850, u"ibm850"},        {852, u"ibm852"},
    {866, u"cp866"},         {874, u"windows-874"},   {932, u"shift-jis"},
    {20127, u"us-ascii"},    {1200, u"utf-16"},       {1201, u"utf-16be"},
    {65000, u"utf-7"},       {65001, u"utf-8"},
};

// --- UTF-8 ----------------------------------------------------------------------------------

namespace {

constexpr char16_t kReplacement = 0xFFFD;

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// One sequence that starts with a byte of 80 or above. Returns the number of bytes it
// takes, or 0 when it is invalid or cut short; writes one or two code units.
inline int DecodeSequence(const uint8_t* p, const uint8_t* end, char16_t*& o) {
  const uint8_t b = p[0];
  const ptrdiff_t left = end - p;
  if (b < 0xC2) return 0;  // a continuation byte, or an overlong 2-byte lead
  if (b < 0xE0) {
    if (left < 2 || !IsContinuation(p[1])) return 0;
    *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if (b < 0xF0) {
    if (left < 3) return 0;
    const uint8_t c1 = p[1];
    // E0 needs A0..BF (no overlongs), ED 80..9F (no surrogates).
    const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !IsContinuation(p[2])) return 0;
    *o++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (p[2] & 0x3F));
    return 3;
  }
  if (b < 0xF5) {
    if (left < 4) return 0;
    const uint8_t c1 = p[1];
    // F0 needs 90..BF (no overlongs), F4 80..8F (nothing beyond U+10FFFF).
    const uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
    uint32_t cp = ((b & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                  (p[3] & 0x3Fu);
    cp -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 4;
  }
  return 0;
}

}  // namespace

int64_t DecodeUtf8(std::string_view bytes, char16_t* out, bool strict) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* const end = p + bytes.size();
  char16_t* o = out;
  // Every byte gives at most one code unit (a 4-byte sequence gives two), so o never runs
  // ahead of p and a 16-unit store is safe whenever 16 bytes are left.
  while (p < end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int mask = _mm_movemask_epi8(v);
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      if (mask == 0) {
        p += 16;
        o += 16;
        continue;
      }
      // Keep the ASCII bytes before the first other one; the rest is written again.
      const int ascii = __builtin_ctz(static_cast<unsigned>(mask));
      p += ascii;
      o += ascii;
      break;
    }
#else
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) o[i] = p[i];
      p += 8;
      o += 8;
    }
#endif
    if (p >= end) break;
    const uint8_t b = *p;
    if (b < 0x80) {
      *o++ = b;
      ++p;
      continue;
    }
    const int taken = DecodeSequence(p, end, o);
    if (taken > 0) {
      p += taken;
    } else if (strict) {
      return -1;
    } else {
      *o++ = kReplacement;
      ++p;
    }
  }
  return o - out;
}

Utf8Encoding::Utf8Encoding(bool strict) : strict_(strict) {}

void Utf8Encoding::Decode(std::string_view bytes, std::u16string& out) const {
  // Growing the string only up to the block's byte count keeps a reused string from
  // reallocating once it has held the largest block.
  out.resize(bytes.size());
  const int64_t n = DecodeUtf8(bytes, out.data(), strict_);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
}

void Utf8Encoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  platform::AppendUtf16ToUtf8(text, out);
}

std::string_view Utf8Encoding::Preamble() const { return std::string_view("\xEF\xBB\xBF", 3); }

// --- UTF-16 ---------------------------------------------------------------------------------

Utf16Encoding::Utf16Encoding(bool big_endian) : big_endian_(big_endian) {}

void Utf16Encoding::Decode(std::string_view bytes, std::u16string& out) const {
  const size_t units = bytes.size() / 2;
  out.resize(units + bytes.size() % 2);
  if (big_endian_) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    }
  } else {
    std::memcpy(out.data(), bytes.data(), units * 2);
  }
  if (bytes.size() % 2) out[units] = kReplacement;
}

void Utf16Encoding::Encode(std::u16string_view text, std::string& out) const {
  out.resize(text.size() * 2);
  if (big_endian_) {
    for (size_t i = 0; i < text.size(); ++i) {
      out[2 * i] = static_cast<char>(text[i] >> 8);
      out[2 * i + 1] = static_cast<char>(text[i] & 0xFF);
    }
  } else {
    std::memcpy(out.data(), text.data(), text.size() * 2);
  }
}

std::string_view Utf16Encoding::Preamble() const {
  return big_endian_ ? std::string_view("\xFE\xFF", 2) : std::string_view("\xFF\xFE", 2);
}

// --- Code pages -----------------------------------------------------------------------------

CodePageEncoding::CodePageEncoding(uint32_t code_page) : code_page_(code_page) {
#ifndef TOLVANE_8BIT
  // A code page that cannot be converted fails here, when the object is made.
  converter_ = platform::CodePageConverter::Create(code_page);
#endif
}

CodePageEncoding::~CodePageEncoding() = default;

platform::CodePageConverter* CodePageEncoding::Converter() const {
  if (!converter_ && !converter_failed_) {
    try {
      converter_ = platform::CodePageConverter::Create(code_page_);
    } catch (const platform::CodePageError&) {
      // The 8-bit build's code-page objects make no check when created; a code page
      // that cannot be converted then decodes to nothing, like a failed conversion call.
      converter_failed_ = true;
    }
  }
  return converter_.get();
}

void CodePageEncoding::Decode(std::string_view bytes, std::u16string& out) const {
  out.clear();
  if (bytes.empty()) return;
  if (platform::CodePageConverter* converter = Converter()) converter->ToUtf16(bytes, out);
}

void CodePageEncoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  if (text.empty()) return;
  if (platform::CodePageConverter* converter = Converter()) converter->FromUtf16(text, out);
}

// --- US-ASCII -------------------------------------------------------------------------------

void AsciiEncoding::Decode(std::string_view bytes, std::u16string& out) const {
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    out[i] = b < 0x80 ? b : kReplacement;
  }
}

void AsciiEncoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    out += '?';
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
}

// --- Shared instances and lookups ----------------------------------------------------------

namespace {

#ifdef TOLVANE_8BIT
constexpr bool kStrictUtf8 = false;
#else
constexpr bool kStrictUtf8 = true;
#endif

// The shared instances live for the whole process; they are deliberately never destroyed
// so that no holder can outlive them at exit.
Encoding* SharedUtf8() {
  static Encoding* const instance = new Utf8Encoding(kStrictUtf8);
  return instance;
}
Encoding* SharedUnicode() {
  static Encoding* const instance = new Utf16Encoding(false);
  return instance;
}
Encoding* SharedAscii() {
  static Encoding* const instance = new AsciiEncoding();
  return instance;
}
Encoding* SharedDefault() {
  static Encoding* const instance = [] {
    const uint32_t code_page = platform::SystemDefaultCodePage();
    // On this platform the default code page is UTF-8; it is then the UTF-8 instance,
    // so that a document read in the default encoding gets the block-end completion.
    if (code_page == 65001) return SharedUtf8();
    if (code_page == 1200) return SharedUnicode();
    return static_cast<Encoding*>(new CodePageEncoding(code_page));
  }();
  return instance;
}
#ifndef TOLVANE_8BIT
Encoding* SharedBigEndianUnicode() {
  static Encoding* const instance = new Utf16Encoding(true);
  return instance;
}
Encoding* SharedUtf7() {
  static Encoding* const instance = new CodePageEncoding(65000);
  return instance;
}
#endif

template <typename Char>
bool EqualsAliasIgnoringCase(std::basic_string_view<Char> name, std::u16string_view alias) {
  if (name.size() != alias.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = static_cast<std::make_unsigned_t<Char>>(name[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != alias[i]) return false;
  }
  return true;
}

template <typename Char>
uint32_t FindCodePage(std::basic_string_view<Char> name) {
  for (const CodePageAlias& row : kCodePageAliases) {
    if (EqualsAliasIgnoringCase(name, row.cp_alias)) return row.code_page;
  }
  return 0;
}

}  // namespace

Encoding* Encoding::Default() { return SharedDefault(); }
Encoding* Encoding::ASCII() { return SharedAscii(); }
Encoding* Encoding::Unicode() { return SharedUnicode(); }
Encoding* Encoding::UTF8() { return SharedUtf8(); }
#ifndef TOLVANE_8BIT
Encoding* Encoding::BigEndianUnicode() { return SharedBigEndianUnicode(); }
Encoding* Encoding::UTF7() { return SharedUtf7(); }
#endif

bool Encoding::IsStandardEncoding(const Encoding* encoding) {
  if (!encoding) return false;
  return encoding == SharedUtf8() || encoding == SharedUnicode() ||
         encoding == SharedAscii() || encoding == SharedDefault()
#ifndef TOLVANE_8BIT
         || encoding == SharedBigEndianUnicode() || encoding == SharedUtf7()
#endif
      ;
}

Encoding* Encoding::EncodingFromCodePage(uint32_t code_page) {
  switch (code_page) {
    case 1200: return SharedUnicode();
    case 65001: return SharedUtf8();
#ifndef TOLVANE_8BIT
    case 1201: return SharedBigEndianUnicode();
    case 65000: return SharedUtf7();
#endif
    default: return new CodePageEncoding(code_page);
  }
}

uint32_t Encoding::CodePageFromAlias(std::u16string_view name) { return FindCodePage(name); }
uint32_t Encoding::CodePageFromAlias(std::string_view name) { return FindCodePage(name); }

bool Encoding::EncodingFromAlias(std::u16string_view name, Encoding*& out_encoding) {
  const uint32_t code_page = CodePageFromAlias(name);
  out_encoding = code_page ? EncodingFromCodePage(code_page) : nullptr;
  return out_encoding != nullptr;
}

bool Encoding::EncodingFromAlias(std::string_view name, Encoding*& out_encoding) {
  const uint32_t code_page = CodePageFromAlias(name);
  out_encoding = code_page ? EncodingFromCodePage(code_page) : nullptr;
  return out_encoding != nullptr;
}

std::u16string Encoding::AliasFromCodePage(uint32_t code_page) {
  for (const CodePageAlias& row : kCodePageAliases) {
    if (row.code_page == code_page) return std::u16string(row.cp_alias);
  }
  return std::u16string();
}

uint32_t Encoding::EncodingCodePage(const Encoding* encoding) {
  return encoding ? encoding->CodePage() : 0;
}

std::u16string Encoding::EncodingAlias(const Encoding* encoding) {
  const uint32_t code_page = EncodingCodePage(encoding);
  std::u16string alias = AliasFromCodePage(code_page);
  if (alias.empty()) {
    const std::string digits = std::to_string(code_page);
    alias.assign(digits.begin(), digits.end());
  }
  return alias;
}

int32_t Encoding::DetectBufferEncoding(std::string_view bytes, Encoding*& out_encoding,
                                       Encoding* default_encoding) {
  out_encoding = nullptr;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xEF\xBB\xBF", 3)) {
    out_encoding = SharedUtf8();
    return 3;
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2)) {
    out_encoding = SharedUnicode();
    return 2;
  }
#ifndef TOLVANE_8BIT
  if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFE\xFF", 2)) {
    out_encoding = SharedBigEndianUnicode();
    return 2;
  }
#endif
  out_encoding = default_encoding;
  return 0;
}

}  // namespace tolvane::text
