#include "platform/find_any.h"

#include <cstdint>
#include <cstring>

#include "platform/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_FIND_ANY_X86 1
#endif

namespace TOLVANE_NAMESPACE::platform {

namespace {

template <typename CharT>
const CharT* ScalarFind(const CharT* p, const CharT* end, CharT a, CharT b, CharT c,
                        bool* noted) {
  bool seen = false;
  for (; p < end && *p != a && *p != b; ++p) seen |= *p == c;
  *noted |= seen;
  return p;
}

// One unit (or pair) at in[i] encoded; false, with nothing written, at a stop unit or a lone
// surrogate.
inline bool EncodeOne(const char16_t* in, size_t& i, size_t n, char*& w, char16_t stop) {
  uint32_t c = in[i];
  if (c < 0x80) {
    if (c == stop) return false;
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0xD800 || c > 0xDFFF) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
    ++i;
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  ++i;
  return true;
}

// Encodes from in[i] until i reaches limit (a pair may take i one past it), a stop unit or
// a lone surrogate; false when it stopped at one of those.
inline bool EncodeScalar(const char16_t* in, size_t& i, size_t limit, size_t n, char*& w,
                         char16_t stop) {
  while (i < limit) {
    if (!EncodeOne(in, i, n, w, stop)) return false;
  }
  return true;
}

#if TOLVANE_FIND_ANY_X86
// GCC's headers start some AVX-512 conversions from an undefined register and GCC then warns
// about it; nothing undefined reaches a result.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// SSE2 is the x86-64 baseline: no target attribute needed.
// Each step takes the mask of a and b and the mask of c; c counts only below the first
// bit of the other mask (m & -m is that bit, minus one the bits below it).
const char* FindBytesSse2(const char* p, const char* end, char a, char b, char c, bool* noted) {
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  unsigned seen = 0;
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    const unsigned mark = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + __builtin_ctz(stop);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return ScalarFind(p, end, a, b, c, noted);
}

__attribute__((target("avx2"))) const char* FindBytesAvx2(const char* p, const char* end, char a,
                                                          char b, char c, bool* noted) {
  const __m256i va = _mm256_set1_epi8(a), vb = _mm256_set1_epi8(b), vc = _mm256_set1_epi8(c);
  unsigned seen = 0;
  for (; end - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned stop = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, va), _mm256_cmpeq_epi8(v, vb))));
    const unsigned mark = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vc)));
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + __builtin_ctz(stop);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return FindBytesSse2(p, end, a, b, c, noted);
}

// The last, short step loads under a mask, which never touches the bytes past end, so a
// value near the end of its buffer needs no scalar tail.
__attribute__((target("avx512f,avx512bw"))) const char* FindBytesAvx512(const char* p,
                                                                       const char* end, char a,
                                                                       char b, char c,
                                                                       bool* noted) {
  const __m512i va = _mm512_set1_epi8(a), vb = _mm512_set1_epi8(b), vc = _mm512_set1_epi8(c);
  uint64_t seen = 0;
  for (;; p += 64) {
    const ptrdiff_t left = end - p;
    if (left <= 0) break;
    const uint64_t live = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(live, p);
    const uint64_t stop = (_mm512_cmpeq_epi8_mask(v, va) | _mm512_cmpeq_epi8_mask(v, vb)) & live;
    const uint64_t mark = _mm512_cmpeq_epi8_mask(v, vc) & live;
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + __builtin_ctzll(stop);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return end;
}

const char16_t* FindUnitsSse2(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                              char16_t c, bool* noted) {
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
  unsigned seen = 0;
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb))));
    const unsigned mark = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, vc)));
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + (__builtin_ctz(stop) >> 1);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return ScalarFind(p, end, a, b, c, noted);
}

__attribute__((target("avx2"))) const char16_t* FindUnitsAvx2(const char16_t* p,
                                                              const char16_t* end, char16_t a,
                                                              char16_t b, char16_t c,
                                                              bool* noted) {
  const __m256i va = _mm256_set1_epi16(static_cast<short>(a));
  const __m256i vb = _mm256_set1_epi16(static_cast<short>(b));
  const __m256i vc = _mm256_set1_epi16(static_cast<short>(c));
  unsigned seen = 0;
  for (; end - p >= 16; p += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned stop = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi16(v, va), _mm256_cmpeq_epi16(v, vb))));
    const unsigned mark =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, vc)));
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + (__builtin_ctz(stop) >> 1);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return FindUnitsSse2(p, end, a, b, c, noted);
}

__attribute__((target("avx512f,avx512bw"))) const char16_t* FindUnitsAvx512(
    const char16_t* p, const char16_t* end, char16_t a, char16_t b, char16_t c, bool* noted) {
  const __m512i va = _mm512_set1_epi16(static_cast<short>(a));
  const __m512i vb = _mm512_set1_epi16(static_cast<short>(b));
  const __m512i vc = _mm512_set1_epi16(static_cast<short>(c));
  uint32_t seen = 0;
  for (;; p += 32) {
    const ptrdiff_t left = end - p;
    if (left <= 0) break;
    const uint32_t live = left >= 32 ? ~uint32_t{0} : static_cast<uint32_t>((uint64_t{1} << left) - 1);
    const __m512i v = _mm512_maskz_loadu_epi16(live, p);
    const uint32_t stop = (_mm512_cmpeq_epi16_mask(v, va) | _mm512_cmpeq_epi16_mask(v, vb)) & live;
    const uint32_t mark = _mm512_cmpeq_epi16_mask(v, vc) & live;
    if (stop != 0) {
      *noted |= (seen | (mark & ((stop & -stop) - 1))) != 0;
      return p + __builtin_ctz(stop);
    }
    seen |= mark;
  }
  *noted |= seen != 0;
  return end;
}

// Eight units a step. A block of ASCII narrows; a block of one- and two-byte characters
// (Latin, Cyrillic, Greek beside ASCII) writes each unit's two candidate bytes in its
// 16-bit lane and keeps the second only for the two-byte ones, through a shuffle chosen by
// the mask of those; a block of three-byte characters only (CJK) spreads each unit over a
// 32-bit lane and drops every fourth byte. Any other block, and one holding a stop unit or
// a surrogate, goes through the scalar loop.
struct TwoByteShuffles {
  alignas(16) uint8_t table[256][16];
  constexpr TwoByteShuffles() : table() {
    for (int mask = 0; mask < 256; ++mask) {
      int at = 0;
      for (int unit = 0; unit < 8; ++unit) {
        table[mask][at++] = static_cast<uint8_t>(2 * unit);
        if (mask & (1 << unit)) table[mask][at++] = static_cast<uint8_t>(2 * unit + 1);
      }
      while (at < 16) table[mask][at++] = 0x80;
    }
  }
};
constexpr TwoByteShuffles kTwoByteShuffles;

__attribute__((target("avx2"))) char* EncodeAvx2(const char16_t* in, size_t n, char* w,
                                                 char16_t stop, size_t* read) {
  const __m128i ascii_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i two_bits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i vstop = _mm_set1_epi16(static_cast<short>(stop));
  const __m128i zero = _mm_setzero_si128();
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i c0 = _mm_set1_epi16(0xC0), e0 = _mm_set1_epi32(0xE0);
  const __m128i cont16 = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i low6_32 = _mm_set1_epi32(0x3F), cont32 = _mm_set1_epi32(0x80);
  const __m128i three = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t i = 0;
  bool stopped = false;
  while (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i is_ascii = _mm_cmpeq_epi16(_mm_and_si128(v, ascii_bits), zero);
    const __m128i upper = _mm_and_si128(v, two_bits);
    const __m128i is_short = _mm_cmpeq_epi16(upper, zero);  // one or two bytes
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi16(upper, surrogate), _mm_cmpeq_epi16(v, vstop));
    if (_mm_movemask_epi8(odd) != 0) {
      if (!EncodeScalar(in, i, i + 8, n, w, stop)) {
        stopped = true;
        break;
      }
      continue;
    }
    const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(is_ascii));
    const unsigned short_units = static_cast<unsigned>(_mm_movemask_epi8(is_short));
    if (ascii == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(v, v));
      w += 8;
    } else if (short_units == 0xFFFF) {
      // Low byte: the unit itself for ASCII, else the lead 0xC0 | u >> 6; high byte the
      // continuation 0x80 | (u & 0x3F), kept only where the unit is not ASCII.
      const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), c0);
      const __m128i first = _mm_blendv_epi8(lead, v, is_ascii);
      const __m128i second = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, low6), 8), cont16);
      const __m128i pairs = _mm_or_si128(first, second);
      const unsigned two = static_cast<unsigned>(
                               _mm_movemask_epi8(_mm_packs_epi16(is_ascii, zero))) ^ 0xFFu;
      const __m128i shuffle =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoByteShuffles.table[two]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(pairs, shuffle));
      w += 8 + __builtin_popcount(two);
    } else if (short_units == 0) {
      for (int half = 0; half < 2; ++half) {
        const __m128i x = _mm_cvtepu16_epi32(half ? _mm_srli_si128(v, 8) : v);
        const __m128i b0 = _mm_or_si128(_mm_srli_epi32(x, 12), e0);
        const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 6), low6_32), cont32);
        const __m128i b2 = _mm_or_si128(_mm_and_si128(x, low6_32), cont32);
        const __m128i d =
            _mm_or_si128(b0, _mm_or_si128(_mm_slli_epi32(b1, 8), _mm_slli_epi32(b2, 16)));
        const __m128i bytes = _mm_shuffle_epi8(d, three);
        // Twelve bytes exactly: the room is three per unit and this may be the last block.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w), bytes);
        const int tail = _mm_extract_epi32(bytes, 2);
        std::memcpy(w + 8, &tail, 4);
        w += 12;
      }
    } else {
      EncodeScalar(in, i, i + 8, n, w, stop);  // no stop and no surrogate in the block
      continue;
    }
    i += 8;
  }
  if (!stopped) EncodeScalar(in, i, n, n, w, stop);
  *read = i;
  return w;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

const char* FindAnyOf2NotingScalar(const char* p, const char* end, char a, char b, char c,
                                   bool* noted) {
  *noted = false;
  return ScalarFind(p, end, a, b, c, noted);
}

const char16_t* FindAnyOf2NotingScalar(const char16_t* p, const char16_t* end, char16_t a,
                                       char16_t b, char16_t c, bool* noted) {
  *noted = false;
  return ScalarFind(p, end, a, b, c, noted);
}

const char* FindAnyOf2Noting(const char* p, const char* end, char a, char b, char c,
                             bool* noted) {
  *noted = false;
#if TOLVANE_FIND_ANY_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return FindBytesAvx512(p, end, a, b, c, noted);
    case SimdLevel::kAvx2: return FindBytesAvx2(p, end, a, b, c, noted);
    case SimdLevel::kSse2: return FindBytesSse2(p, end, a, b, c, noted);
    case SimdLevel::kScalar: break;
  }
#endif
  return ScalarFind(p, end, a, b, c, noted);
}

const char16_t* FindAnyOf2Noting(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                                 char16_t c, bool* noted) {
  *noted = false;
#if TOLVANE_FIND_ANY_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return FindUnitsAvx512(p, end, a, b, c, noted);
    case SimdLevel::kAvx2: return FindUnitsAvx2(p, end, a, b, c, noted);
    case SimdLevel::kSse2: return FindUnitsSse2(p, end, a, b, c, noted);
    case SimdLevel::kScalar: break;
  }
#endif
  return ScalarFind(p, end, a, b, c, noted);
}

char* EncodeUtf8UntilScalar(const char16_t* in, size_t n, char* out, char16_t stop,
                            size_t* read) {
  size_t i = 0;
  EncodeScalar(in, i, n, n, out, stop);
  *read = i;
  return out;
}

char* EncodeUtf8Until(const char16_t* in, size_t n, char* out, char16_t stop, size_t* read) {
#if TOLVANE_FIND_ANY_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw:
    case SimdLevel::kAvx2: return EncodeAvx2(in, n, out, stop, read);
    case SimdLevel::kSse2:
    case SimdLevel::kScalar: break;
  }
#endif
  return EncodeUtf8UntilScalar(in, n, out, stop, read);
}

}  // namespace tolvane::platform
