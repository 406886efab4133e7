/*
 * Measures how far UTF-16 text runs before a unit that must be handled apart, and finds the first
 * place of one given unit. The entry points without Scalar in their name ask ActiveSimdLevel() on
 * each call and enter a chain of kernels at that width. A kernel tests whole blocks and hands the
 * remainder to the next narrower one, from AVX-512 through AVX2 and SSE2 to a scalar loop, so no
 * load reads past the end of the input. Each stop set is written out once per width, and a change
 * to one must be made in all of them or the result would depend on the processor.
 */
#include "platform/scan.h"

#include "platform/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_SCAN_X86 1
#endif

namespace TOLVANE_NAMESPACE::platform {

namespace {

// The stop set that the Run kernels repeat in vector form. Surrogate halves lie below 0xFFFE and
// pass here, paired or not.
template <bool kQuotes>
inline bool IsPlain(char16_t c) {
  if (c < 0x20) return c == 0x09;
  switch (c) {
    case u'<':
    case u'>':
    case u'&':
    case u']': return false;
    case u'"':
    case u'\'': return !kQuotes;
    default: return c < 0xFFFE;
  }
}

// Takes and returns an index from the start of p, not a count from i, so a vector kernel can
// return its result unchanged. With i equal to n it reads nothing and returns n.
template <bool kQuotes>
size_t ScalarRun(const char16_t* p, size_t i, size_t n) {
  while (i < n && IsPlain<kQuotes>(p[i])) ++i;
  return i;
}

// The stop set of the ValueRun kernels. Only the delimiting quote stops a value: with quote set to
// the double quote, an apostrophe passes. With kNormalised, TAB and the range 0xD800 to 0xDFFF
// stop it too.
template <bool kNormalised>
inline bool IsValueUnit(char16_t c, char16_t quote) {
  if (c < 0x20) return !kNormalised && c == 0x09;
  if (kNormalised && c >= 0xD800 && c <= 0xDFFF) return false;
  return c != u'<' && c != u'&' && c != quote && c < 0xFFFE;
}

template <bool kNormalised>
size_t ScalarValueRun(const char16_t* p, size_t i, size_t n, char16_t quote) {
  while (i < n && IsValueUnit<kNormalised>(p[i], quote)) ++i;
  return i;
}

#if TOLVANE_SCAN_X86
// SSE2 is the x86-64 baseline: no target attribute needed.
template <bool kQuotes>
size_t RunSse2(const char16_t* p, size_t i, size_t n) {
  // SSE2 has no unsigned 16-bit less-than, and a signed one would take units from 0x8000 up for
  // negative numbers. Subtracting 0x1F with saturation gives zero exactly for units up to 0x1F:
  // 0x0A gives 0, 0x20 gives 1, 0x8000 gives 0x7FE1.
  const __m128i below_space = _mm_set1_epi16(0x1F);
  const __m128i tab = _mm_set1_epi16(0x09);
  const __m128i lt = _mm_set1_epi16(u'<'), gt = _mm_set1_epi16(u'>');
  const __m128i amp = _mm_set1_epi16(u'&'), bracket = _mm_set1_epi16(u']');
  const __m128i quot = _mm_set1_epi16(u'"'), apos = _mm_set1_epi16(u'\'');
  const __m128i ones = _mm_set1_epi16(1), all = _mm_set1_epi16(-1);
  const __m128i zero = _mm_setzero_si128();
  // The bound admits full blocks only; the load is unaligned, so p + i may fall on any unit.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Control characters except TAB; then the markup characters; then FFFE and FFFF.
    __m128i stop = _mm_andnot_si128(_mm_cmpeq_epi16(v, tab),
                                    _mm_cmpeq_epi16(_mm_subs_epu16(v, below_space), zero));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, gt)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, bracket)));
    if constexpr (kQuotes) {
      stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, quot), _mm_cmpeq_epi16(v, apos)));
    }
    // Setting the lowest bit turns both 0xFFFE and 0xFFFF into all ones and no other unit, so one
    // comparison covers the two; 0xFFFD stays 0xFFFD.
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_or_si128(v, ones), all));
    const int mask = _mm_movemask_epi8(stop);
    // The mask holds two bits per unit, hence the halving: a stop at unit 3 sets bits 6 and 7, the
    // count of trailing zeros is 6, and the result is i + 3. The zero test must come first, as
    // __builtin_ctz is undefined for 0.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
  return ScalarRun<kQuotes>(p, i, n);
}

// The same tests as RunSse2 on 16 units at a time. The target attribute allows AVX2 in this
// function alone, so it may be entered only once the processor is known to have it.
template <bool kQuotes>
__attribute__((target("avx2"))) size_t RunAvx2(const char16_t* p, size_t i, size_t n) {
  const __m256i below_space = _mm256_set1_epi16(0x1F);
  const __m256i tab = _mm256_set1_epi16(0x09);
  const __m256i lt = _mm256_set1_epi16(u'<'), gt = _mm256_set1_epi16(u'>');
  const __m256i amp = _mm256_set1_epi16(u'&'), bracket = _mm256_set1_epi16(u']');
  const __m256i quot = _mm256_set1_epi16(u'"'), apos = _mm256_set1_epi16(u'\'');
  const __m256i ones = _mm256_set1_epi16(1), all = _mm256_set1_epi16(-1);
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i stop = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(v, tab), _mm256_cmpeq_epi16(_mm256_subs_epu16(v, below_space), zero));
    stop = _mm256_or_si256(stop,
                           _mm256_or_si256(_mm256_cmpeq_epi16(v, lt), _mm256_cmpeq_epi16(v, gt)));
    stop = _mm256_or_si256(
        stop, _mm256_or_si256(_mm256_cmpeq_epi16(v, amp), _mm256_cmpeq_epi16(v, bracket)));
    if constexpr (kQuotes) {
      stop = _mm256_or_si256(
          stop, _mm256_or_si256(_mm256_cmpeq_epi16(v, quot), _mm256_cmpeq_epi16(v, apos)));
    }
    stop = _mm256_or_si256(stop, _mm256_cmpeq_epi16(_mm256_or_si256(v, ones), all));
    // Unsigned because all 32 bits are in use: unit 15 owns bits 30 and 31.
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(stop));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
  }
  // At most 15 units are left. A clean run of 29 units is taken as 16 here, 8 in RunSse2 and 5 in
  // ScalarRun.
  return RunSse2<kQuotes>(p, i, n);
}

// AVX-512BW compares 16-bit units unsigned and straight into a mask, so the saturating subtraction
// and the lowest-bit step of the narrower kernels are not needed.
template <bool kQuotes>
__attribute__((target("avx512f,avx512bw"))) size_t RunAvx512(const char16_t* p, size_t i,
                                                             size_t n) {
  const __m512i space = _mm512_set1_epi16(0x20);
  const __m512i tab = _mm512_set1_epi16(0x09);
  const __m512i lt = _mm512_set1_epi16(u'<'), gt = _mm512_set1_epi16(u'>');
  const __m512i amp = _mm512_set1_epi16(u'&'), bracket = _mm512_set1_epi16(u']');
  const __m512i quot = _mm512_set1_epi16(u'"'), apos = _mm512_set1_epi16(u'\'');
  const __m512i fffe = _mm512_set1_epi16(static_cast<short>(0xFFFE));
  for (; i + 32 <= n; i += 32) {
    const __m512i v = _mm512_loadu_si512(p + i);
    __mmask32 stop = _mm512_cmplt_epu16_mask(v, space) & ~_mm512_cmpeq_epi16_mask(v, tab);
    stop |= _mm512_cmpeq_epi16_mask(v, lt) | _mm512_cmpeq_epi16_mask(v, gt);
    stop |= _mm512_cmpeq_epi16_mask(v, amp) | _mm512_cmpeq_epi16_mask(v, bracket);
    if constexpr (kQuotes) {
      stop |= _mm512_cmpeq_epi16_mask(v, quot) | _mm512_cmpeq_epi16_mask(v, apos);
    }
    stop |= _mm512_cmpge_epu16_mask(v, fffe);
    // One bit per unit here, so the bit index is the unit index and must not be halved.
    if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(stop));
  }
  // Up to 31 units go on to AVX2 code, so the kAvx512bw level must imply AVX2 as well.
  return RunAvx2<kQuotes>(p, i, n);
}

template <bool kNormalised>
size_t ValueRunSse2(const char16_t* p, size_t i, size_t n, char16_t quote) {
  const __m128i below_space = _mm_set1_epi16(0x1F);
  const __m128i tab = _mm_set1_epi16(0x09);
  const __m128i lt = _mm_set1_epi16(u'<'), amp = _mm_set1_epi16(u'&');
  const __m128i q = _mm_set1_epi16(static_cast<short>(quote));
  // As 16-bit patterns these are 0xF800 and 0xD800. All surrogate halves share their top five
  // bits: 0xDC41 masked gives 0xD800 and stops, while 0xE000 stays 0xE000 and passes.
  const __m128i surrogate_bits = _mm_set1_epi16(-0x800), surrogates = _mm_set1_epi16(-0x2800);
  const __m128i ones = _mm_set1_epi16(1), all = _mm_set1_epi16(-1);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Marks TAB along with the other control characters. The normalised form keeps that mark; the
    // other branch takes it out again.
    __m128i stop = _mm_cmpeq_epi16(_mm_subs_epu16(v, below_space), zero);
    if constexpr (kNormalised) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogates));
    } else {
      // The andnot intrinsic inverts its first operand, so the TAB comparison has to stand first.
      stop = _mm_andnot_si128(_mm_cmpeq_epi16(v, tab), stop);
    }
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, amp)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(v, q));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_or_si128(v, ones), all));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
  return ScalarValueRun<kNormalised>(p, i, n, quote);
}

// Works as ValueRunSse2 does on 16 units, and leaves up to 15 to it.
template <bool kNormalised>
__attribute__((target("avx2"))) size_t ValueRunAvx2(const char16_t* p, size_t i, size_t n,
                                                    char16_t quote) {
  const __m256i below_space = _mm256_set1_epi16(0x1F);
  const __m256i tab = _mm256_set1_epi16(0x09);
  const __m256i lt = _mm256_set1_epi16(u'<'), amp = _mm256_set1_epi16(u'&');
  const __m256i q = _mm256_set1_epi16(static_cast<short>(quote));
  const __m256i surrogate_bits = _mm256_set1_epi16(-0x800);
  const __m256i surrogates = _mm256_set1_epi16(-0x2800);
  const __m256i ones = _mm256_set1_epi16(1), all = _mm256_set1_epi16(-1);
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i stop = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, below_space), zero);
    if constexpr (kNormalised) {
      stop = _mm256_or_si256(
          stop, _mm256_cmpeq_epi16(_mm256_and_si256(v, surrogate_bits), surrogates));
    } else {
      stop = _mm256_andnot_si256(_mm256_cmpeq_epi16(v, tab), stop);
    }
    stop = _mm256_or_si256(stop,
                           _mm256_or_si256(_mm256_cmpeq_epi16(v, lt), _mm256_cmpeq_epi16(v, amp)));
    stop = _mm256_or_si256(stop, _mm256_cmpeq_epi16(v, q));
    stop = _mm256_or_si256(stop, _mm256_cmpeq_epi16(_mm256_or_si256(v, ones), all));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(stop));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
  }
  return ValueRunSse2<kNormalised>(p, i, n, quote);
}

// The mask form of the same stop set; the subtraction trick gives way to unsigned compares, as in
// RunAvx512.
template <bool kNormalised>
__attribute__((target("avx512f,avx512bw"))) size_t ValueRunAvx512(const char16_t* p, size_t i,
                                                                  size_t n, char16_t quote) {
  const __m512i space = _mm512_set1_epi16(0x20);
  const __m512i tab = _mm512_set1_epi16(0x09);
  const __m512i lt = _mm512_set1_epi16(u'<'), amp = _mm512_set1_epi16(u'&');
  const __m512i q = _mm512_set1_epi16(static_cast<short>(quote));
  const __m512i fffe = _mm512_set1_epi16(static_cast<short>(0xFFFE));
  const __m512i surrogate_bits = _mm512_set1_epi16(-0x800);
  const __m512i surrogates = _mm512_set1_epi16(-0x2800);
  for (; i + 32 <= n; i += 32) {
    const __m512i v = _mm512_loadu_si512(p + i);
    __mmask32 stop = _mm512_cmplt_epu16_mask(v, space);
    if constexpr (kNormalised) {
      stop |= _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, surrogate_bits), surrogates);
    } else {
      // Clears the TAB bits from the control-character mask before the other stops are added.
      stop &= ~_mm512_cmpeq_epi16_mask(v, tab);
    }
    stop |= _mm512_cmpeq_epi16_mask(v, lt) | _mm512_cmpeq_epi16_mask(v, amp);
    stop |= _mm512_cmpeq_epi16_mask(v, q) | _mm512_cmpge_epu16_mask(v, fffe);
    if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(stop));
  }
  return ValueRunAvx2<kNormalised>(p, i, n, quote);
}

// Works on pointers and returns end itself when c does not occur. Comparing the distance end - p
// avoids forming a pointer beyond the end of the text.
const char16_t* FindSse2(const char16_t* p, const char16_t* end, char16_t c) {
  const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
  while (end - p >= 8) {
    const int mask = _mm_movemask_epi8(
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle));
    // Two mask bits per unit again, so the shift turns the bit index into a unit index.
    if (mask != 0) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    p += 8;
  }
  return FindUnit16Scalar(p, end, c);
}

__attribute__((target("avx2"))) const char16_t* FindAvx2(const char16_t* p, const char16_t* end,
                                                         char16_t c) {
  const __m256i needle = _mm256_set1_epi16(static_cast<short>(c));
  while (end - p >= 16) {
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), needle)));
    if (mask != 0) return p + (__builtin_ctz(mask) >> 1);
    p += 16;
  }
  return FindSse2(p, end, c);
}

// Up to 31 units are left to FindAvx2, which passes its own remainder down in turn.
__attribute__((target("avx512f,avx512bw"))) const char16_t* FindAvx512(const char16_t* p,
                                                                       const char16_t* end,
                                                                       char16_t c) {
  const __m512i needle = _mm512_set1_epi16(static_cast<short>(c));
  while (end - p >= 32) {
    const __mmask32 mask = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(p), needle);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  return FindAvx2(p, end, c);
}
#endif

// Picks the widest kernel the active level allows. kScalar leaves the switch for the same scalar
// call that builds without the x86 kernels make. An empty input gives 0 on every path.
template <bool kQuotes>
size_t Run(const char16_t* p, size_t n) {
#if TOLVANE_SCAN_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return RunAvx512<kQuotes>(p, 0, n);
    case SimdLevel::kAvx2: return RunAvx2<kQuotes>(p, 0, n);
    case SimdLevel::kSse2: return RunSse2<kQuotes>(p, 0, n);
    case SimdLevel::kScalar: break;
  }
#endif
  return ScalarRun<kQuotes>(p, 0, n);
}

template <bool kNormalised>
size_t ValueRun(const char16_t* p, size_t n, char16_t quote) {
#if TOLVANE_SCAN_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return ValueRunAvx512<kNormalised>(p, 0, n, quote);
    case SimdLevel::kAvx2: return ValueRunAvx2<kNormalised>(p, 0, n, quote);
    case SimdLevel::kSse2: return ValueRunSse2<kNormalised>(p, 0, n, quote);
    case SimdLevel::kScalar: break;
  }
#endif
  return ScalarValueRun<kNormalised>(p, 0, n, quote);
}

}  // namespace

// Turns the run-time flag into a template argument, so the loops carry no test for it.
size_t ScanPlainRun16(const char16_t* p, size_t n, bool stop_at_quotes) {
  return stop_at_quotes ? Run<true>(p, n) : Run<false>(p, n);
}

// Skips the level query, which makes it a fixed reference for the vector paths.
size_t ScanPlainRun16Scalar(const char16_t* p, size_t n, bool stop_at_quotes) {
  return stop_at_quotes ? ScalarRun<true>(p, 0, n) : ScalarRun<false>(p, 0, n);
}

size_t ScanValueRun16(const char16_t* p, size_t n, char16_t quote) {
  return ValueRun<false>(p, n, quote);
}

size_t ScanValueRun16Scalar(const char16_t* p, size_t n, char16_t quote) {
  return ScalarValueRun<false>(p, 0, n, quote);
}

// Stops before a well-formed surrogate pair as well as a lone half: for the units 0x61, 0xD83D,
// 0xDE00 it returns 1, and checking the pair is left to the caller.
size_t ScanNormalisedValueRun16(const char16_t* p, size_t n, char16_t quote) {
  return ValueRun<true>(p, n, quote);
}

size_t ScanNormalisedValueRun16Scalar(const char16_t* p, size_t n, char16_t quote) {
  return ScalarValueRun<true>(p, 0, n, quote);
}

// Also finishes the vector searches. The bound is tested before the read, so an empty range
// returns end without touching memory.
const char16_t* FindUnit16Scalar(const char16_t* p, const char16_t* end, char16_t c) {
  while (p < end && *p != c) ++p;
  return p;
}

const char16_t* FindUnit16(const char16_t* p, const char16_t* end, char16_t c) {
#if TOLVANE_SCAN_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return FindAvx512(p, end, c);
    case SimdLevel::kAvx2: return FindAvx2(p, end, c);
    case SimdLevel::kSse2: return FindSse2(p, end, c);
    case SimdLevel::kScalar: break;
  }
#endif
  return FindUnit16Scalar(p, end, c);
}

}  // namespace tolvane::platform
