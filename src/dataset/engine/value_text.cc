#include "dataset/engine/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tolvane::dataset::engine {

template <typename CharT>
bool ParseInt64(const CharT* p, size_t n, int64_t* out) {
  const CharT* end = p + n;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == end) return false;
  // Eighteen digits cannot overflow: no check per digit.
  if (end - p <= 18) {
    uint64_t magnitude = 0;
    for (; p < end; ++p) {
      unsigned digit = static_cast<unsigned>(*p) - '0';
      if (digit > 9) return false;
      magnitude = magnitude * 10 + digit;
    }
    *out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }
  // Accumulate as a negative number so that the minimum has room.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit > 9) return false;
    if (value < (kMin + static_cast<int64_t>(digit)) / 10) return false;
    value = value * 10 - static_cast<int64_t>(digit);
  }
  if (!negative) {
    if (value == kMin) return false;
    value = -value;
  }
  *out = value;
  return true;
}

// Exact in a double: every power of ten up to 10^22.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal ("-46.6534322": a sign, digits, a point and digits, no exponent) of at
// most fifteen digits is an integer below 2^53 divided by an exact power of ten, and one
// correctly rounded division gives the nearest double, as the full parse does. Returns
// false for any other text, which then takes the full parse.
template <typename CharT>
bool ParseShortDecimal(const CharT* p, const CharT* end, double* out) {
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0, fraction = -1;
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned>(*p) - '0';
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0 && digits > 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15 || fraction == 0) return false;
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= kExactPowersOfTen[fraction];
  *out = negative ? -value : value;
  return true;
}

template <typename CharT>
bool ParseDouble(const CharT* p, size_t n, double* out) {
  if (ParseShortDecimal(p, p + n, out)) return true;
  char narrow[64];
  const char* text;
  if constexpr (sizeof(CharT) == 1) {
    text = reinterpret_cast<const char*>(p);
  } else {
    if (n > sizeof narrow) return false;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] > 0x7F) return false;
      narrow[i] = static_cast<char>(p[i]);
    }
    text = narrow;
  }
  const char* end = text + n;
  // A NaN as FormatDouble spells one with its bits: "nan(0x" sixteen hex digits ")".
  if (n == 23 && std::memcmp(text, "nan(0x", 6) == 0 && text[22] == ')') {
    uint64_t bits;
    auto [ptr, ec] = std::from_chars(text + 6, text + 22, bits, 16);
    if (ec != std::errc() || ptr != text + 22) return false;
    std::memcpy(out, &bits, 8);
    return std::isnan(*out);
  }
  if (text < end && *text == '+') ++text;  // from_chars takes no plus sign
  if (text == end) return false;
  auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end;
}

template <typename CharT>
bool ParseBool(const CharT* p, size_t n, bool* out) {
  auto equals = [&](const char* word) {
    for (size_t i = 0; i < n; ++i) {
      CharT c = p[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<CharT>(c + 32);
      if (static_cast<unsigned>(c) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  };
  if (n == 4 && equals("true")) return *out = true, true;
  if (n == 5 && equals("false")) return *out = false, true;
  if (n == 1 && (p[0] == '1' || p[0] == '0')) return *out = p[0] == '1', true;
  return false;
}

template bool ParseInt64(const char*, size_t, int64_t*);
template bool ParseInt64(const char16_t*, size_t, int64_t*);
template bool ParseDouble(const char*, size_t, double*);
template bool ParseDouble(const char16_t*, size_t, double*);
template bool ParseBool(const char*, size_t, bool*);
template bool ParseBool(const char16_t*, size_t, bool*);

size_t FormatInt64(int64_t value, char* out) {
  return std::to_chars(out, out + kNumberTextMax, value).ptr - out;
}

size_t FormatDouble(double value, char* out) {
  if (std::isnan(value)) {
    // Any NaN but the plain one keeps its sign and payload: "nan(0x" bits ")".
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    if (bits == 0x7FF8000000000000ull) return std::memcpy(out, "nan", 3), 3;
    std::memcpy(out, "nan(0x", 6);
    for (int i = 0; i < 16; ++i) out[6 + i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 15];
    out[22] = ')';
    return 23;
  }
  return std::to_chars(out, out + kNumberTextMax, value).ptr - out;
}


namespace {

// One character at p (p < end): the position after it, or nullptr when it is not UTF-8.
inline const unsigned char* StepUtf8(const unsigned char* p, const unsigned char* end) {
  auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned c = *p;
  if (c < 0x80) return p + 1;
  if (c < 0xC2) return nullptr;  // a tail byte, or an overlong two-byte lead
  if (c < 0xE0) return end - p >= 2 && tail(p[1]) ? p + 2 : nullptr;
  if (c < 0xF0) {
    if (end - p < 3 || !tail(p[1]) || !tail(p[2])) return nullptr;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return nullptr;  // overlong, surrogate
    return p + 3;
  }
  if (c < 0xF5) {
    if (end - p < 4 || !tail(p[1]) || !tail(p[2]) || !tail(p[3])) return nullptr;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return nullptr;  // overlong, beyond U+10FFFF
    return p + 4;
  }
  return nullptr;
}

}  // namespace

bool IsValidUtf8(const char* text, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + n;
#if defined(__x86_64__)
  // Sixteen bytes at a time: the tail bytes must sit exactly where the lead bytes before
  // them say (one mask of expected tails, built from shifted lead masks, against the mask
  // of actual ones), no byte may be one that never occurs (C0, C1, F5..FF), and the byte
  // after E0, ED, F0 and F4 must keep the sequence short, off the surrogates and below
  // U+110000. Signed byte compares suffice once cut to the bytes 80..FF.
  auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  const __m128i kTailBelow = set(0xC0), kLead3From = set(0xDF), kLead4From = set(0xEF);
  const __m128i kNeverFrom = set(0xF4), kE0 = set(0xE0), kED = set(0xED), kF0 = set(0xF0);
  const __m128i kF4 = set(0xF4), kC0 = set(0xC0), kC1 = set(0xC1), kA0 = set(0xA0);
  const __m128i k9F = set(0x9F), k90 = set(0x90), k8F = set(0x8F), kZero = _mm_setzero_si128();
  uint32_t carry = 0;  // tails the previous block's last leads still expect
  while (end - p >= 17) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) == 0) {
      if (carry) return false;
      p += 16;
      continue;
    }
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i negative = _mm_cmplt_epi8(v, kZero);
    const __m128i tails = _mm_cmplt_epi8(v, kTailBelow);
    // As signed bytes ASCII is positive, so the "from" classes are cut to negative bytes.
    const __m128i from3 = _mm_and_si128(negative, _mm_cmpgt_epi8(v, kLead3From));  // E0..FF
    const __m128i from4 = _mm_and_si128(negative, _mm_cmpgt_epi8(v, kLead4From));  // F0..FF
    __m128i bad = _mm_or_si128(_mm_and_si128(negative, _mm_cmpgt_epi8(v, kNeverFrom)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, kC0), _mm_cmpeq_epi8(v, kC1)));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(v, kE0), _mm_cmplt_epi8(next, kA0)));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(v, kED), _mm_cmpgt_epi8(next, k9F)));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(v, kF0), _mm_cmplt_epi8(next, k90)));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(v, kF4), _mm_cmpgt_epi8(next, k8F)));
    if (_mm_movemask_epi8(bad)) return false;
    const uint32_t leads = static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(tails, negative)));
    const uint32_t long3 = static_cast<uint32_t>(_mm_movemask_epi8(from3));
    const uint32_t long4 = static_cast<uint32_t>(_mm_movemask_epi8(from4));
    const uint32_t tail_mask = static_cast<uint32_t>(_mm_movemask_epi8(tails));
    // Every lead expects one tail, leads from E0 a second, leads from F0 a third.
    const uint32_t expected = (leads << 1) | (long3 << 2) | (long4 << 3) | carry;
    if ((expected & 0xFFFF) != tail_mask) return false;
    carry = expected >> 16;
    p += 16;
  }
  // A sequence cut by the last block: step back to its lead for the scalar loop.
  if (carry) {
    while ((*(p - 1) & 0xC0) == 0x80) --p;
    --p;
  }
#endif
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      // After an ASCII byte, sixteen at a time.
      ++p;
      while (end - p >= 16) {
        uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        if ((a | b) & 0x8080808080808080ull) break;
        p += 16;
      }
      continue;
    }
    p = StepUtf8(p, end);
    if (!p) return false;
  }
  return true;
}

namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
      v[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

uint32_t Crc32cTable(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kCrc.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The SSE4.2 instruction takes eight bytes per step; one lane is plenty for a checksum
// that is computed once per save and once per load.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const unsigned char* p,
                                                           size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  crc = hardware ? Crc32cHardware(crc, p, n) : Crc32cTable(crc, p, n);
#else
  crc = Crc32cTable(crc, p, n);
#endif
  return ~crc;
}

}  // namespace tolvane::dataset::engine
