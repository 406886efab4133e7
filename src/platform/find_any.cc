#include "platform/find_any.h"

#include <cstdint>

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

size_t ScalarNarrow(const char16_t* in, size_t i, size_t n, char* out, char16_t stop) {
  for (; i < n && in[i] < 0x80 && in[i] != stop; ++i) out[i] = static_cast<char>(in[i]);
  return i;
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

size_t NarrowSse2(const char16_t* in, size_t i, size_t n, char* out, char16_t stop) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i vstop = _mm_set1_epi16(static_cast<short>(stop));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_andnot_si128(_mm_cmpeq_epi16(v, vstop), _mm_cmpeq_epi16(_mm_and_si128(v, high), zero))));
    // All eight narrowed: the units past the first non-ASCII one are written over later.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    if (ascii != 0xFFFF) return i + (__builtin_ctz(~ascii) >> 1);
  }
  return ScalarNarrow(in, i, n, out, stop);
}

__attribute__((target("avx2"))) size_t NarrowAvx2(const char16_t* in, size_t i, size_t n,
                                                  char* out, char16_t stop) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vstop = _mm256_set1_epi16(static_cast<short>(stop));
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const unsigned ascii = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(
        _mm256_cmpeq_epi16(v, vstop), _mm256_cmpeq_epi16(_mm256_and_si256(v, high), zero))));
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    if (ascii != 0xFFFFFFFFu) return i + (__builtin_ctz(~ascii) >> 1);
  }
  return NarrowSse2(in, i, n, out, stop);
}

__attribute__((target("avx512f,avx512bw"))) size_t NarrowAvx512(const char16_t* in, size_t i,
                                                                size_t n, char* out,
                                                                char16_t stop) {
  const __m512i limit = _mm512_set1_epi16(0x80);
  const __m512i vstop = _mm512_set1_epi16(static_cast<short>(stop));
  for (; i + 32 <= n; i += 32) {
    const __m512i v = _mm512_loadu_si512(in + i);
    const __mmask32 wide = _mm512_cmpge_epu16_mask(v, limit) | _mm512_cmpeq_epi16_mask(v, vstop);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi16_epi8(v));
    if (wide != 0) return i + __builtin_ctz(wide);
  }
  if (i < n) {
    const __mmask32 live = static_cast<__mmask32>((uint64_t{1} << (n - i)) - 1);
    const __m512i v = _mm512_maskz_loadu_epi16(live, in + i);
    const __mmask32 wide =
        (_mm512_cmpge_epu16_mask(v, limit) | _mm512_cmpeq_epi16_mask(v, vstop)) & live;
    const __mmask32 take = wide ? static_cast<__mmask32>((uint64_t{1} << __builtin_ctz(wide)) - 1)
                                : live;
    _mm512_mask_cvtepi16_storeu_epi8(out + i, take, v);
    return i + static_cast<size_t>(__builtin_popcount(take));
  }
  return i;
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

size_t NarrowAsciiPrefix16Scalar(const char16_t* in, size_t n, char* out, char16_t stop) {
  return ScalarNarrow(in, 0, n, out, stop);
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

size_t NarrowAsciiPrefix16(const char16_t* in, size_t n, char* out, char16_t stop) {
#if TOLVANE_FIND_ANY_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return NarrowAvx512(in, 0, n, out, stop);
    case SimdLevel::kAvx2: return NarrowAvx2(in, 0, n, out, stop);
    case SimdLevel::kSse2: return NarrowSse2(in, 0, n, out, stop);
    case SimdLevel::kScalar: break;
  }
#endif
  return ScalarNarrow(in, 0, n, out, stop);
}

}  // namespace tolvane::platform
