#include "platform/utf8.h"

#include <cstring>

#include "platform/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_UTF8_X86 1
#endif

namespace TOLVANE_NAMESPACE::platform {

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

// Decodes the careful way every character that starts in front of stop (the last one may
// reach past stop, up to end). This is the only place that meets ill-formed input, so every
// path gives the same replacements and stops at the same place. Returns 0, or under kStop
// the length of the maximal subpart that p is left in front of.
inline size_t DecodeCareful(const unsigned char*& p, const unsigned char* stop,
                            const unsigned char* end, char16_t*& o, Utf8Errors errors) {
  while (p < stop) {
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
    if (errors == Utf8Errors::kStop) return bad;
    *o++ = kReplacement;
    p += bad;
  }
  return 0;
}

inline Utf8DecodeResult Result(const char* in, const unsigned char* p, const char16_t* out,
                               const char16_t* o, size_t invalid) {
  return {static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(in)),
          static_cast<size_t>(o - out), invalid};
}

// The path without vector instructions: ASCII eight bytes at a time, well-formed 2- and
// 3-byte sequences (Latin, Cyrillic, CJK, ...) decoded in place, the rest the careful way.
Utf8DecodeResult DecodePortable(const char* in, size_t n, char16_t* out, Utf8Errors errors) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + n;
  char16_t* o = out;
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      for (int i = 0; i < 8; ++i) o[i] = p[i];
      o += 8;
      p += 8;
    }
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
      if (const size_t bad = DecodeCareful(p, p + 1, end, o, errors)) {
        return Result(in, p, out, o, bad);
      }
    }
  }
  return Result(in, p, out, o, 0);
}

#if TOLVANE_UTF8_X86
// GCC 12's AVX-512 headers start some intrinsics from an undefined register and warn
// about it; nothing undefined reaches a result.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The vector paths take a window of bytes at a time that starts on a character: all ASCII,
// or ASCII and well-formed 2- and 3-byte sequences whose last one may reach two bytes past
// the window. Such a window is decoded in one go; one holding anything else (a 4-byte
// sequence, a byte that leads nothing, a sequence cut short, an overlong form, a surrogate)
// makes the kernel return, and its characters are decoded the careful way.
//
// A kernel decodes from p while at least its reach of bytes is left, and returns where it
// stopped. No byte gives more than one code unit here, so o never runs ahead of p, and a
// store of as many units as bytes are left stays inside the caller's room.
using Kernel = void (*)(const unsigned char*& p, const unsigned char* end, char16_t*& o);

// The continuation bytes that the leads of a window ask for, as a mask over the window and
// the two bytes behind it; the window is well-formed in its structure when this equals the
// continuation bytes it has and the bytes behind it that are asked for are continuations.
// width is 16 or 32, so the two bytes behind fit the 64-bit mask.
inline bool StructureHolds(uint64_t lead2, uint64_t lead3, uint64_t cont, unsigned width,
                           const unsigned char* behind, uint64_t& spill) {
  const uint64_t asked = (lead2 | lead3) << 1 | lead3 << 2;
  const uint64_t inside = (uint64_t{1} << width) - 1;
  if ((asked & inside) != cont) return false;
  spill = asked >> width;  // bit 0: behind[0], bit 1: behind[1]
  if ((spill & 1) && (behind[0] & 0xC0) != 0x80) return false;
  if ((spill & 2) && (behind[1] & 0xC0) != 0x80) return false;
  return true;
}

// The byte classes of a sixteen-byte window that is not all ASCII (high: its bytes from
// 80 up), for the SSE2 and AVX2 kernels alike: false unless every such byte is a
// continuation or a 2- or 3-byte lead and the window is well-formed in its structure
// (spill as StructureHolds gives it).
// Signed bytes: 80..BF are -128..-65, C2..DF are -62..-33, E0..EF are -32..-17.
inline __attribute__((always_inline)) bool ClassifyWindow16(__m128i b0, unsigned high,
                                                            const unsigned char* behind,
                                                            unsigned& cont, unsigned& lead2,
                                                            unsigned& lead3, uint64_t& spill) {
  cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b0, _mm_set1_epi8(-64))));
  lead2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
      _mm_cmpgt_epi8(b0, _mm_set1_epi8(-63)), _mm_cmplt_epi8(b0, _mm_set1_epi8(-32)))));
  lead3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
      _mm_cmpgt_epi8(b0, _mm_set1_epi8(-33)), _mm_cmplt_epi8(b0, _mm_set1_epi8(-16)))));
  return (cont | lead2 | lead3) == high && StructureHolds(lead2, lead3, cont, 16, behind, spill);
}

// SSE2 (the x86-64 baseline): sixteen-byte windows; the code units are worked out in two
// registers and packed out one by one, as SSE2 has no byte shuffle.
void KernelSse2(const unsigned char*& p_ref, const unsigned char* end, char16_t*& o_ref) {
  const unsigned char* p = p_ref;
  char16_t* o = o_ref;
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 18) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b0));
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b0, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(b0, zero));
      p += 16;
      o += 16;
      continue;
    }
    unsigned cont, lead2, lead3;
    uint64_t spill;
    if (!ClassifyWindow16(b0, high, p + 16, cont, lead2, lead3, spill)) break;
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    __m128i units[2];
    __m128i wrong = zero;
    for (int half = 0; half < 2; ++half) {
      const __m128i u0 = half ? _mm_unpackhi_epi8(b0, zero) : _mm_unpacklo_epi8(b0, zero);
      const __m128i u1 = half ? _mm_unpackhi_epi8(b1, zero) : _mm_unpacklo_epi8(b1, zero);
      const __m128i u2 = half ? _mm_unpackhi_epi8(b2, zero) : _mm_unpacklo_epi8(b2, zero);
      const __m128i tail1 = _mm_and_si128(u1, _mm_set1_epi16(0x3F));
      const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(u0, _mm_set1_epi16(0x1F)), 6), tail1);
      const __m128i three = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi16(u0, 12), _mm_slli_epi16(tail1, 6)),
          _mm_and_si128(u2, _mm_set1_epi16(0x3F)));
      const __m128i ascii = _mm_cmplt_epi16(u0, _mm_set1_epi16(0x80));
      const __m128i is3 = _mm_cmpgt_epi16(u0, _mm_set1_epi16(0xDF));
      // A 3-byte value below U+0800 is overlong; D800..DFFF are surrogates.
      const __m128i top = _mm_and_si128(three, _mm_set1_epi16(static_cast<short>(0xF800)));
      wrong = _mm_or_si128(wrong, _mm_and_si128(is3, _mm_or_si128(
          _mm_cmpeq_epi16(top, zero), _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))))));
      const __m128i multi = _mm_or_si128(_mm_and_si128(is3, three), _mm_andnot_si128(is3, two));
      units[half] = _mm_or_si128(_mm_and_si128(ascii, u0), _mm_andnot_si128(ascii, multi));
    }
    if (_mm_movemask_epi8(wrong) != 0) break;
    alignas(16) char16_t decoded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(decoded), units[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(decoded + 8), units[1]);
    const unsigned keep = ~cont & 0xFFFF;
    size_t k = 0;
#pragma GCC unroll 16
    for (unsigned i = 0; i < 16; ++i) {
      o[k] = decoded[i];
      k += keep >> i & 1;
    }
    o += k;
    p += 16 + (spill & 1) + (spill >> 1);
  }
  p_ref = p;
  o_ref = o;
}

// For each mask of eight code units, the byte shuffle that moves the kept ones to the front.
struct CompactTable {
  alignas(16) signed char shuffle[256][16];
  unsigned char count[256];
  constexpr CompactTable() : shuffle(), count() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int j = 0; j < 8; ++j) {
        if (m >> j & 1) {
          shuffle[m][2 * k] = static_cast<signed char>(2 * j);
          shuffle[m][2 * k + 1] = static_cast<signed char>(2 * j + 1);
          ++k;
        }
      }
      for (int b = 2 * k; b < 16; ++b) shuffle[m][b] = -1;
      count[m] = static_cast<unsigned char>(k);
    }
  }
};
constexpr CompactTable kCompact;

__attribute__((target("avx2"))) inline void PutCompacted(__m128i units, unsigned keep,
                                                         char16_t*& o) {
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[keep]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(units, control));
  o += kCompact.count[keep];
}

// AVX2: ASCII 32 bytes at a time; other windows of sixteen bytes, the code units worked
// out in one register and packed by two table shuffles.
__attribute__((target("avx2"))) void KernelAvx2(const unsigned char*& p_ref,
                                                const unsigned char* end, char16_t*& o_ref) {
  const unsigned char* p = p_ref;
  char16_t* o = o_ref;
  while (end - p >= 18) {
    if (end - p >= 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if (_mm256_movemask_epi8(bytes) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
        p += 32;
        o += 32;
        continue;
      }
    }
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b0));
    if (high == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_cvtepu8_epi16(b0));
      p += 16;
      o += 16;
      continue;
    }
    unsigned cont, lead2, lead3;
    uint64_t spill;
    if (!ClassifyWindow16(b0, high, p + 16, cont, lead2, lead3, spill)) break;
    const __m256i u0 = _mm256_cvtepu8_epi16(b0);
    const __m256i u1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
    const __m256i u2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)));
    const __m256i tail1 = _mm256_and_si256(u1, _mm256_set1_epi16(0x3F));
    const __m256i two =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(u0, _mm256_set1_epi16(0x1F)), 6), tail1);
    const __m256i three =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(u0, 12), _mm256_slli_epi16(tail1, 6)),
                        _mm256_and_si256(u2, _mm256_set1_epi16(0x3F)));
    const __m256i is3 = _mm256_cmpgt_epi16(u0, _mm256_set1_epi16(0xDF));
    const __m256i top = _mm256_and_si256(three, _mm256_set1_epi16(static_cast<short>(0xF800)));
    const __m256i wrong = _mm256_and_si256(
        is3, _mm256_or_si256(_mm256_cmpeq_epi16(top, _mm256_setzero_si256()),
                             _mm256_cmpeq_epi16(top, _mm256_set1_epi16(static_cast<short>(0xD800)))));
    if (!_mm256_testz_si256(wrong, wrong)) break;
    __m256i units = _mm256_blendv_epi8(two, three, is3);
    units = _mm256_blendv_epi8(units, u0, _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), u0));
    const unsigned keep = ~cont & 0xFFFF;
    PutCompacted(_mm256_castsi256_si128(units), keep & 0xFF, o);
    PutCompacted(_mm256_extracti128_si256(units, 1), keep >> 8, o);
    p += 16 + (spill & 1) + (spill >> 1);
  }
  p_ref = p;
  o_ref = o;
}

// AVX-512BW: ASCII 64 bytes at a time; other windows of 32 bytes, the classes as masks of
// 32 code units and the units packed by two 32-bit compressions.
__attribute__((target("avx512f,avx512bw,popcnt"))) void KernelAvx512(const unsigned char*& p_ref,
                                                                     const unsigned char* end,
                                                                     char16_t*& o_ref) {
  const unsigned char* p = p_ref;
  char16_t* o = o_ref;
  while (end - p >= 34) {
    if (end - p >= 64) {
      const __m512i bytes = _mm512_loadu_si512(p);
      if (_mm512_movepi8_mask(bytes) == 0) {
        _mm512_storeu_si512(o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes)));
        _mm512_storeu_si512(o + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1)));
        p += 64;
        o += 64;
        continue;
      }
    }
    const __m512i u0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __mmask32 high = _mm512_cmpge_epu16_mask(u0, _mm512_set1_epi16(0x80));
    if (high == 0) {
      _mm512_storeu_si512(o, u0);
      p += 32;
      o += 32;
      continue;
    }
    const __mmask32 cont = _mm512_mask_cmplt_epu16_mask(high, u0, _mm512_set1_epi16(0xC0));
    const __mmask32 lead2 = _mm512_mask_cmple_epu16_mask(
        _mm512_cmpge_epu16_mask(u0, _mm512_set1_epi16(0xC2)), u0, _mm512_set1_epi16(0xDF));
    const __mmask32 lead3 = _mm512_mask_cmple_epu16_mask(
        _mm512_cmpge_epu16_mask(u0, _mm512_set1_epi16(0xE0)), u0, _mm512_set1_epi16(0xEF));
    uint64_t spill;
    if ((cont | lead2 | lead3) != high || !StructureHolds(lead2, lead3, cont, 32, p + 32, spill)) {
      break;
    }
    const __m512i u1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)));
    const __m512i u2 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)));
    const __m512i tail1 = _mm512_and_si512(u1, _mm512_set1_epi16(0x3F));
    const __m512i two =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(u0, _mm512_set1_epi16(0x1F)), 6), tail1);
    const __m512i three =
        _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(u0, 12), _mm512_slli_epi16(tail1, 6)),
                        _mm512_and_si512(u2, _mm512_set1_epi16(0x3F)));
    const __m512i top = _mm512_and_si512(three, _mm512_set1_epi16(static_cast<short>(0xF800)));
    const __mmask32 wrong =
        _mm512_mask_cmpeq_epi16_mask(lead3, top, _mm512_setzero_si512()) |
        _mm512_mask_cmpeq_epi16_mask(lead3, top, _mm512_set1_epi16(static_cast<short>(0xD800)));
    if (wrong != 0) break;
    __m512i units = _mm512_mask_blend_epi16(lead3, two, three);
    units = _mm512_mask_blend_epi16(high, u0, units);
    const uint32_t keep = ~static_cast<uint32_t>(cont);
    const __m512i low = _mm512_maskz_compress_epi32(
        static_cast<__mmask16>(keep), _mm512_cvtepu16_epi32(_mm512_castsi512_si256(units)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_cvtepi32_epi16(low));
    o += __builtin_popcount(keep & 0xFFFF);
    const __m512i upper = _mm512_maskz_compress_epi32(
        static_cast<__mmask16>(keep >> 16), _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(units, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_cvtepi32_epi16(upper));
    o += __builtin_popcount(keep >> 16);
    p += 32 + (spill & 1) + (spill >> 1);
  }
  p_ref = p;
  o_ref = o;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A kernel, with the careful decoder for the windows it leaves and for the last bytes.
Utf8DecodeResult DecodeWithKernel(Kernel kernel, size_t window, const char* in, size_t n,
                                  char16_t* out, Utf8Errors errors) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + n;
  char16_t* o = out;
  // Text where nearly every window holds something the kernel leaves (emoji, say) would pay
  // for a failed window each time; while the kernel gets nowhere, the careful stretches grow.
  size_t stretch = window;
  for (;;) {
    const unsigned char* const from = p;
    kernel(p, end, o);
    const size_t left = static_cast<size_t>(end - p);
    if (left < window + 2) break;
    stretch = p == from ? (stretch < 16 * window ? 2 * stretch : stretch) : window;
    if (const size_t bad = DecodeCareful(p, p + (stretch < left ? stretch : left), end, o, errors)) {
      return Result(in, p, out, o, bad);
    }
  }
  const size_t bad = DecodeCareful(p, end, end, o, errors);
  return Result(in, p, out, o, bad);
}
#endif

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
  char16_t* o = out;
  const size_t bad = DecodeCareful(p, p + n, p + n, o, errors);
  return Result(in, p, out, o, bad);
}

Utf8DecodeResult DecodeUtf8(const char* in, size_t n, char16_t* out, Utf8Errors errors) {
#if TOLVANE_UTF8_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: return DecodeWithKernel(KernelAvx512, 32, in, n, out, errors);
    case SimdLevel::kAvx2: return DecodeWithKernel(KernelAvx2, 16, in, n, out, errors);
    case SimdLevel::kSse2: return DecodeWithKernel(KernelSse2, 16, in, n, out, errors);
    case SimdLevel::kScalar: break;
  }
#endif
  return DecodePortable(in, n, out, errors);
}

}  // namespace tolvane::platform
