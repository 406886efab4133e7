#include "platform/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// What a lead byte asks of the bytes behind it: how many continuation bytes, and the range
// of the first one (narrower than 80..BF where it rules out overlong forms, surrogates and
// code points beyond U+10FFFF). need is 0 for a byte that leads nothing.
struct Lead {
  unsigned need;
  unsigned lo;
  unsigned hi;
};

inline Lead LeadOf(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 1, 0};
}

// The well-formed sequence at p (whose lead is 80 or above): writes its code units and
// returns its length, or returns 0 and writes nothing when it is ill-formed or cut short.
inline size_t DecodeSequence(const unsigned char* p, const unsigned char* end, char16_t*& o) {
  const Lead lead = LeadOf(*p);
  if (lead.need == 0 || static_cast<size_t>(end - p) <= lead.need) return 0;
  if (p[1] < lead.lo || p[1] > lead.hi) return 0;
  uint32_t cp = *p & (0x7Fu >> (lead.need + 1));
  cp = cp << 6 | (p[1] & 0x3Fu);
  for (unsigned i = 2; i <= lead.need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  if (cp >= 0x10000) {
    cp -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(cp);
  }
  return lead.need + 1;
}

}  // namespace

size_t Utf8MaximalSubpart(const unsigned char* p, const unsigned char* end) {
  const Lead lead = LeadOf(*p);
  if (lead.need == 0) return 1;
  size_t length = 1;
  if (p + 1 < end && p[1] >= lead.lo && p[1] <= lead.hi) {
    length = 2;
    while (length <= lead.need && p + length < end && (p[length] & 0xC0) == 0x80) ++length;
  }
  // A complete sequence is no subpart; the cap only guards a caller that broke the rule.
  return length > lead.need ? lead.need : length;
}

Utf8DecodeResult DecodeUtf8Scalar(const char* in, size_t n, char16_t* out, Utf8Errors errors) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + n;
  char16_t* o = out;
  while (p < end) {
    if (*p < 0x80) {
      *o++ = *p++;
      continue;
    }
    const size_t taken = DecodeSequence(p, end, o);
    if (taken != 0) {
      p += taken;
      continue;
    }
    const size_t bad = Utf8MaximalSubpart(p, end);
    if (errors == Utf8Errors::kStop) {
      return {static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(in)),
              static_cast<size_t>(o - out), bad};
    }
    *o++ = kReplacement;
    p += bad;
  }
  return {n, static_cast<size_t>(o - out), 0};
}

Utf8DecodeResult DecodeUtf8(const char* in, size_t n, char16_t* out, Utf8Errors errors) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + n;
  char16_t* o = out;
  // No byte gives more than one code unit, so o never runs ahead of p, and a 16-unit store
  // is inside the room whenever 16 bytes are left.
  while (p < end) {
#if defined(__SSE2__)
    // ASCII runs, sixteen bytes at a time: all sixteen are widened, and o and p advance by
    // the ASCII bytes before the first other one.
    while (end - p >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(chunk, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(chunk, zero));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(chunk));
      if (mask != 0) {
        const unsigned run = static_cast<unsigned>(__builtin_ctz(mask));
        p += run;
        o += run;
        break;
      }
      p += 16;
      o += 16;
    }
#else
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) o[i] = p[i];
      o += 8;
      p += 8;
    }
#endif
    // The rest up to the next ASCII run: well-formed 2- and 3-byte sequences (Latin,
    // Cyrillic, CJK, ...) are decoded in place; anything else goes the careful way.
    while (p < end) {
      const unsigned c = *p;
      if (c < 0x80) {
        *o++ = static_cast<char16_t>(c);
        ++p;
        if (p < end && *p < 0x80) break;  // back to the ASCII run
        continue;
      }
      const size_t left = static_cast<size_t>(end - p);
      if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
        *o++ = static_cast<char16_t>((c & 0x1F) << 6 | (p[1] & 0x3F));
        p += 2;
        continue;
      }
      if ((c & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        const uint32_t cp = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
          *o++ = static_cast<char16_t>(cp);
          p += 3;
          continue;
        }
      }
      const size_t taken = DecodeSequence(p, end, o);
      if (taken != 0) {
        p += taken;
        continue;
      }
      const size_t bad = Utf8MaximalSubpart(p, end);
      if (errors == Utf8Errors::kStop) {
        return {static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(in)),
                static_cast<size_t>(o - out), bad};
      }
      *o++ = kReplacement;
      p += bad;
    }
  }
  return {n, static_cast<size_t>(o - out), 0};
}

}  // namespace tolvane::platform
