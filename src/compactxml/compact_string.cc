#include "compactxml/compact_string.h"

#include <cmath>
#include <cstring>

#include "compactxml/string_list.h"
#include "platform/base64.h"
#include "platform/code_pages.h"
#include "platform/format.h"

#if defined(__x86_64__)
#include <emmintrin.h>  // SSE2, the x86-64 baseline
#define TOLVANE_COMPACT_X86 1
#endif

namespace TOLVANE_NAMESPACE::compact {

namespace {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool Contains(std::string_view set, char c) {
  return std::memchr(set.data(), c, set.size()) != nullptr;
}

// The character a numeric reference names ("#65", "#x41"); false when the text after
// the number sign is not an integer.
bool NumericReference(std::string_view name, uint32_t& code) {
  int32_t value = 0;
  std::string_view rest = name.substr(1);
  bool ok;
  if (!rest.empty() && rest[0] == 'x') {
    std::string hex = "$";
    hex.append(rest.substr(1));
    ok = TryByteStrToInt(hex, value);
  } else {
    ok = TryByteStrToInt(rest, value);
  }
  if (!ok) return false;
  // A reference to a character beyond the 16-bit range keeps its code point instead of
  // being cut to a wrong character.
  if (value >= 0x10000 && value <= 0x10FFFF) {
    code = static_cast<uint32_t>(value);
  } else {
    code = static_cast<uint32_t>(value) & 0xFFFF;
  }
  // Half of a surrogate pair has no UTF-8 form; the replacement character keeps the text
  // valid UTF-8, as the system's conversion of such a code unit does.
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  return true;
}

}  // namespace

bool ByteSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.data() == b.data()) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string ByteTrim(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= 32) --last;
  return std::string(s.substr(first, last - first));
}

std::string ByteTrimRight(std::string_view s) {
  size_t last = s.size();
  while (last > 0 && static_cast<unsigned char>(s[last - 1]) <= 32) --last;
  return std::string(s.substr(0, last));
}

int64_t BytePos(std::string_view sub, std::string_view s) { return BytePosEx(sub, s, 1); }

int64_t BytePosEx(std::string_view sub, std::string_view s, int64_t offset) {
  if (sub.empty() || s.empty() || offset < 1) return 0;
  if (static_cast<uint64_t>(offset) > s.size()) return 0;
  size_t found = s.find(sub, static_cast<size_t>(offset - 1));
  return found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

std::string ByteCopy(std::string_view s, int64_t from, int64_t count) {
  if (s.empty() || count <= 0) return {};
  if (from < 1) from = 1;
  if (static_cast<uint64_t>(from) > s.size()) return {};
  size_t start = static_cast<size_t>(from - 1);
  size_t remaining = s.size() - start;
  size_t n = static_cast<uint64_t>(count) < remaining ? static_cast<size_t>(count) : remaining;
  return std::string(s.substr(start, n));
}

bool TryByteStrToInt(std::string_view s, int32_t& value) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t accumulated = 0;
  if (hex) {
    for (; i < n; ++i) {
      int digit = HexDigit(s[i]);
      if (digit < 0) return false;
      accumulated = accumulated * 16 + static_cast<uint64_t>(digit);
      if (accumulated > 0xFFFFFFFFull) return false;
    }
    int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(accumulated));
    value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(wrapped)) : wrapped;
    return true;
  }
  const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  for (; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    accumulated = accumulated * 10 + static_cast<uint64_t>(c - '0');
    if (accumulated > limit) return false;
  }
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(accumulated))
                   : static_cast<int32_t>(accumulated);
  return true;
}

int32_t ByteStrToInt(std::string_view s) {
  int32_t value = 0;
  if (!TryByteStrToInt(s, value)) {
    throw ConvertError(platform::Format("'%s' is not a valid integer value", s));
  }
  return value;
}

bool TryByteStrToBool(std::string_view s, bool& value) {
  int32_t number = 0;
  if (TryByteStrToInt(s, number)) {
    value = number != 0;
    return true;
  }
  if (ByteSameText(s, "True")) {
    value = true;
    return true;
  }
  if (ByteSameText(s, "False")) {
    value = false;
    return true;
  }
  return false;
}

bool ByteStrToBool(std::string_view s) {
  bool value = false;
  TryByteStrToBool(s, value);
  return value;
}

long double ByteStrToFloat(std::string_view s, const FormatSettings& settings) {
  auto fail = [&]() -> long double {
    throw ConvertError(platform::Format("'%s' is not a valid floating point value", s));
  };
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const size_t start = i;
  // Up to 19 significant digits are kept exactly; further ones only scale.
  uint64_t mantissa = 0;
  int significant = 0;
  int64_t scale = 0;
  bool leading = true;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (leading && s[i] == '0') continue;
    leading = false;
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(s[i] - '0');
      ++significant;
    } else {
      ++scale;
    }
  }
  if (i < n && s[i] == settings.decimal_separator) {
    ++i;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (leading && s[i] == '0') {
        --scale;
        continue;
      }
      leading = false;
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(s[i] - '0');
        ++significant;
        --scale;
      }
    }
  }
  if (i == start) return fail();
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      exponent_negative = s[i] == '-';
      ++i;
    }
    int64_t exponent = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (exponent < 500) exponent = exponent * 10 + (s[i] - '0');
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  while (i < n && s[i] == ' ') ++i;
  if (i != n) return fail();
  long double result = static_cast<long double>(mantissa);
  // Dividing by an exact power of ten keeps "12.5" exact where multiplying by 0.1 would not.
  // Up to 10^27 the powers are exact in 80 bits (5^27 < 2^64), so a table gives the same
  // value as powl without its cost, which dominated reading coordinates.
  static constexpr auto kPowers = [] {
    struct Powers {
      long double value[28];
    } powers{};
    long double p = 1.0L;
    for (int k = 0; k < 28; ++k, p *= 10.0L) powers.value[k] = p;
    return powers;
  }();
  const int64_t magnitude = scale < 0 ? -scale : scale;
  const long double power = magnitude < 28 ? kPowers.value[magnitude]
                                           : std::pow(10.0L, static_cast<long double>(magnitude));
  if (mantissa != 0 && scale > 0) {
    result *= power;
  } else if (mantissa != 0 && scale < 0) {
    result /= power;
  }
  if (std::isinf(result) || std::isnan(result)) return fail();
  return negative ? -result : result;
}

void SplitQuotedFields(std::string_view separators, std::string_view white_space,
                       std::string_view quotes, Strings& list, std::string_view content) {
  const size_t n = content.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && Contains(white_space, content[i])) ++i;
    const size_t head = i;
    char quote = 0;
    bool leading_quote = false;
    bool closed = false;
    size_t j = i;
    while (j < n) {
      char c = content[j];
      if (quote != 0) {
        if (c == quote) {
          closed = true;
          break;
        }
      } else if (Contains(separators, c)) {
        break;
      } else if (Contains(quotes, c)) {
        quote = c;
        leading_quote = j == head;
      }
      ++j;
    }
    std::string_view field;
    if (leading_quote) {
      field = content.substr(head + 1, j - head - 1);
    } else if (closed) {
      field = content.substr(head, j - head + 1);
    } else {
      field = content.substr(head, j - head);
    }
    if (!field.empty()) list.Add(field);
    if (j >= n) break;
    // A field that ends with its own closing quote is followed by a separator, which is
    // stepped over with it; a byte that is no separator starts the next field, so that
    // "a='1'b='2'" keeps the name b instead of losing its first byte.
    i = (closed && !leading_quote && j + 1 < n && Contains(separators, content[j + 1])) ? j + 2
                                                                                        : j + 1;
  }
}

namespace {

// Writes code's UTF-8 form at out, returns the end.
inline char* PutUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The character of a reference's name (the text between "&" and ";"), or false when the
// name is none of the five nor a number. Plain decimal digits, the common numeric form,
// are read here; every other numeric spelling goes through NumericReference.
inline bool ReferenceCode(const char* name, size_t size, uint32_t& code) {
  switch (size) {
    case 2:
      if (name[1] != 't') break;
      if (name[0] == 'l') return code = '<', true;
      if (name[0] == 'g') return code = '>', true;
      break;
    case 3:
      if (name[0] == 'a' && name[1] == 'm' && name[2] == 'p') return code = '&', true;
      break;
    case 4:
      if (std::memcmp(name, "quot", 4) == 0) return code = '"', true;
      if (std::memcmp(name, "apos", 4) == 0) return code = '\'', true;
      break;
    default:
      break;
  }
  if (size < 2 || name[0] != '#') return false;
  if (size <= 8) {
    uint32_t value = 0;
    size_t i = 1;
    for (; i < size && name[i] >= '0' && name[i] <= '9'; ++i) value = value * 10 + (name[i] - '0');
    if (i == size) {
      code = value >= 0x10000 && value <= 0x10FFFF ? value : value & 0xFFFF;
      if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
      return true;
    }
  }
  return NumericReference(std::string_view(name, size), code);
}

}  // namespace

char* DecodeXmlTextUtf8To(const char* p, const char* end, char* o) {
  for (;;) {
    // The run up to the next "&" is copied as it is searched, sixteen bytes at a time; the
    // output advances only by what belongs to the run. The output never runs ahead of the
    // input, so a store made while sixteen input bytes remain stays inside the room the
    // caller gave.
    bool at_amp = false;
#if TOLVANE_COMPACT_X86
    const __m128i amp = _mm_set1_epi8('&');
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amp)));
      if (mask != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
        p += n;
        o += n;
        at_amp = true;
        break;
      }
      p += 16;
      o += 16;
    }
#endif
    if (!at_amp) {
      while (p < end && *p != '&') *o++ = *p++;
      if (p == end) return o;
    }
    // Text is full of a few spellings; each is read with one compare, to the same byte
    // the general reading below gives (its ";" is the first after the "&").
    if (end - p >= 6) {
      char c = 0;
      int n = 0;
      if (std::memcmp(p, "&lt;", 4) == 0) {
        c = '<', n = 4;
      } else if (std::memcmp(p, "&gt;", 4) == 0) {
        c = '>', n = 4;
      } else if (std::memcmp(p, "&#13;", 5) == 0) {
        c = '\r', n = 5;
      } else if (std::memcmp(p, "&#10;", 5) == 0) {
        c = '\n', n = 5;
      } else if (std::memcmp(p, "&amp;", 5) == 0) {
        c = '&', n = 5;
      } else if (std::memcmp(p, "&quot;", 6) == 0) {
        c = '"', n = 6;
      }
      if (n != 0) {
        *o++ = c;
        p += n;
        continue;
      }
    }
    // The name ends at the first ";" among the twelve bytes after "&".
    const char* semi;
    const char* window_end;
#if TOLVANE_COMPACT_X86
    if (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')))) &
          0x1FFEu;  // the twelve bytes after "&"
      window_end = p + 13;
      semi = mask != 0 ? p + __builtin_ctz(mask) : window_end;
    } else
#endif
    {
      window_end = end - p > 13 ? p + 13 : end;
      semi = p + 1;
      while (semi < window_end && *semi != ';') ++semi;
    }
    uint32_t code;
    if (semi < window_end && ReferenceCode(p + 1, semi - p - 1, code)) {
      o = PutUtf8(code, o);
      p = semi + 1;
    } else {
      *o++ = '&';
      ++p;
    }
  }
}

void AppendXmlTextDecodeUtf8(std::string_view s, std::string& out) {
  const char* p = s.data();
  const char* amp = static_cast<const char*>(std::memchr(p, '&', s.size()));
  if (amp == nullptr) {
    out.append(p, s.size());
    return;
  }
  // A replaced reference is never longer than its text (the shortest numeric one, "&#9;",
  // is four bytes, as is the longest UTF-8 form), so the input's size bounds the output.
  const size_t base = out.size();
  out.resize(base + s.size());
  char* const first = out.data() + base;
  std::memcpy(first, p, amp - p);
  char* const o = DecodeXmlTextUtf8To(amp, p + s.size(), first + (amp - p));
  out.resize(base + (o - first));
}

std::string XmlTextDecodeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendXmlTextDecodeUtf8(s, out);
  return out;
}

void AppendXmlTextEncode(std::string_view s, bool use_numeric_references, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* replacement;
    switch (s[i]) {
      case '"':
        replacement = use_numeric_references ? "&#34;" : "&quot;";
        break;
      case '&':
        replacement = use_numeric_references ? "&#38;" : "&amp;";
        break;
      case '\'':
        replacement = use_numeric_references ? "&#39;" : "&apos;";
        break;
      case '<':
        replacement = use_numeric_references ? "&#60;" : "&lt;";
        break;
      case '>':
        replacement = use_numeric_references ? "&#62;" : "&gt;";
        break;
      default:
        continue;
    }
    out.append(s.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string XmlTextEncode(std::string_view s, bool use_numeric_references) {
  std::string out;
  out.reserve(s.size());
  AppendXmlTextEncode(s, use_numeric_references, out);
  return out;
}

uint32_t CodePageFromName(std::string_view name) {
  if (name.empty()) return 0;
  try {
    return platform::CodePageFromName(name);
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {
uint32_t EffectiveCodePage(uint32_t code_page) {
  return code_page == 0 ? platform::SystemDefaultCodePage() : code_page;
}
}  // namespace

std::string ByteStrToUtf8(std::string_view s, uint32_t code_page) {
  if (s.empty()) return {};
  return platform::Utf16ToUtf8(platform::MultiByteToWide(EffectiveCodePage(code_page), s));
}

std::string Utf8ToByteStr(std::string_view s, uint32_t code_page) {
  if (s.empty()) return {};
  return platform::WideToMultiByte(EffectiveCodePage(code_page), platform::Utf8ToUtf16(s));
}

std::string Base64DecodeByteStr(std::string_view s) {
  return platform::DecodeBase64SkippingForeign(s);
}

}  // namespace tolvane::compact
