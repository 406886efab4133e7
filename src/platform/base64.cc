#include "platform/base64.h"

#include <cstdint>

#include "platform/cpu_dispatch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TOLVANE_BASE64_X86 1
#endif

namespace TOLVANE_NAMESPACE::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kWhite = 64;
constexpr unsigned char kPad = 65;
constexpr unsigned char kForeign = 255;

// 0..63 for the alphabet, kWhite, kPad, kForeign for the rest.
struct DecodeTable {
  unsigned char v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kForeign;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
    v[int{' '}] = v[int{'\t'}] = v[int{'\r'}] = v[int{'\n'}] = kWhite;
    v[int{'='}] = kPad;
  }
};
constexpr DecodeTable kDecode;

// The scalar loop, from a group boundary: groups of four alphabet characters, then the
// general tail (white space, padding, foreign bytes, the last group).
template <typename CharT>
ptrdiff_t DecodeScalarFrom(const CharT* in, size_t n, size_t i, char* start, char* out,
                           Base64Policy policy) {
  const bool strict = policy == Base64Policy::kStrict;
  while (i + 4 <= n) {
    const unsigned c0 = static_cast<unsigned>(in[i]), c1 = static_cast<unsigned>(in[i + 1]);
    const unsigned c2 = static_cast<unsigned>(in[i + 2]), c3 = static_cast<unsigned>(in[i + 3]);
    if ((c0 | c1 | c2 | c3) > 0xFF) break;
    const unsigned a = kDecode.v[c0], b = kDecode.v[c1], c = kDecode.v[c2], d = kDecode.v[c3];
    if ((a | b | c | d) >= 64) break;
    const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<char>(v >> 16);
    out[1] = static_cast<char>(v >> 8);
    out[2] = static_cast<char>(v);
    out += 3;
    i += 4;
  }
  uint32_t acc = 0;
  int have = 0;
  bool padded = false;
  for (; i < n; ++i) {
    const unsigned c = static_cast<unsigned>(in[i]);
    const unsigned v = c > 0xFF ? kForeign : kDecode.v[c];
    if (v >= 64) {
      if (!strict || v == kWhite) continue;
      if (v == kPad) {
        padded = true;
        continue;
      }
      return -1;
    }
    if (padded) return -1;  // strict only: padding is set only there
    acc = (acc << 6) | v;
    if (++have == 4) {
      out[0] = static_cast<char>(acc >> 16);
      out[1] = static_cast<char>(acc >> 8);
      out[2] = static_cast<char>(acc);
      out += 3;
      acc = 0;
      have = 0;
    }
  }
  if (have == 1 && strict) return -1;
  if (have == 2) {
    *out++ = static_cast<char>(acc >> 4);
  } else if (have == 3) {
    *out++ = static_cast<char>(acc >> 10);
    *out++ = static_cast<char>(acc >> 2);
  }
  return out - start;
}

#if TOLVANE_BASE64_X86
// GCC 12's AVX-512 headers start some intrinsics from an undefined register and warn
// about it; nothing undefined reaches a result.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Vector blocks: each byte is checked through two 16-entry tables indexed by its low and
// high nibble (a byte is in the alphabet when the two entries share no bit), turned into
// its 6-bit value by adding an offset chosen by its high nibble ('/' apart), and four
// values are merged into three bytes with two multiply-adds and one shuffle.
struct NibbleTables {
  signed char low[16];
  signed char high[16];
  signed char roll[16];
};
constexpr NibbleTables kNibbles = [] {
  NibbleTables t{};
  // One bit per class of high nibble with the same valid low nibbles: 2 ("+", "/"),
  // 3 (digits), 4 and 6 (A-O, a-o), 5 and 7 (P-Z, p-z); every other high nibble has none.
  constexpr unsigned char kHighBit[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
  for (int h = 0; h < 16; ++h) t.high[h] = static_cast<signed char>(kHighBit[h]);
  for (int l = 0; l < 16; ++l) {
    unsigned char bits = 0;
    for (int h = 0; h < 16; ++h) {
      if (kDecode.v[h * 16 + l] >= 64) bits |= kHighBit[h];
    }
    t.low[l] = static_cast<signed char>(bits);
  }
  // The offset from a character to its value by high nibble; index 1 is '/' (high nibble
  // 2 less the 1 its equality mask takes away).
  t.roll[1] = '?' - '/';
  t.roll[2] = '>' - '+';
  t.roll[3] = 52 - '0';
  t.roll[4] = t.roll[5] = -'A';
  t.roll[6] = t.roll[7] = 26 - 'a';
  return t;
}();

__attribute__((target("avx2"))) inline __m256i Broadcast16(const signed char* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// Decodes 32 characters into 24 bytes (writes 32); false when one is not in the alphabet.
__attribute__((target("avx2"))) inline bool DecodeBlockAvx2(__m256i chars, char* out) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
  const __m256i low_bits = _mm256_shuffle_epi8(Broadcast16(kNibbles.low), _mm256_and_si256(chars, nibble));
  const __m256i high_bits = _mm256_shuffle_epi8(Broadcast16(kNibbles.high), high);
  if (!_mm256_testz_si256(low_bits, high_bits)) return false;
  const __m256i slash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  const __m256i roll = _mm256_shuffle_epi8(Broadcast16(kNibbles.roll), _mm256_add_epi8(slash, high));
  const __m256i values = _mm256_add_epi8(chars, roll);
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i bytes = _mm256_shuffle_epi8(
      words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                              5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return true;
}

__attribute__((target("avx2"))) inline __m256i Load32(const char* in) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}
__attribute__((target("avx2"))) inline __m256i Load32(const char16_t* in) {
  // Units above 0xFF saturate to 0xFF, which is not in the alphabet.
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// Whole blocks while the 32-byte stores stay inside the room of the whole input; returns
// the characters consumed (a multiple of 4, so the scalar loop starts on a group).
template <typename CharT>
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const CharT* in, size_t n, char*& out) {
  size_t i = 0;
  while (n - i >= 48) {
    if (!DecodeBlockAvx2(Load32(in + i), out)) break;
    out += 24;
    i += 32;
  }
  return i;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Broadcast16x4(const signed char* t) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

__attribute__((target("avx512f,avx512bw"))) inline bool DecodeBlockAvx512(__m512i chars,
                                                                          char* out) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i high = _mm512_and_si512(_mm512_srli_epi32(chars, 4), nibble);
  const __m512i low_bits =
      _mm512_shuffle_epi8(Broadcast16x4(kNibbles.low), _mm512_and_si512(chars, nibble));
  const __m512i high_bits = _mm512_shuffle_epi8(Broadcast16x4(kNibbles.high), high);
  if (_mm512_test_epi8_mask(low_bits, high_bits) != 0) return false;
  const __m512i slash = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(chars, _mm512_set1_epi8('/')));
  const __m512i roll =
      _mm512_shuffle_epi8(Broadcast16x4(kNibbles.roll), _mm512_add_epi8(slash, high));
  const __m512i values = _mm512_add_epi8(chars, roll);
  const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
  const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
  const __m512i order = _mm512_broadcast_i32x4(
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m512i bytes = _mm512_shuffle_epi8(words, order);
  const __m512i packed = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15), bytes);
  _mm512_mask_storeu_epi8(out, 0x0000FFFFFFFFFFFFull, packed);
  return true;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Load64(const char* in) {
  return _mm512_loadu_si512(in);
}
__attribute__((target("avx512f,avx512bw"))) inline __m512i Load64(const char16_t* in) {
  const __m512i a = _mm512_loadu_si512(in);
  const __m512i b = _mm512_loadu_si512(in + 32);
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                  _mm512_packus_epi16(a, b));
}

template <typename CharT>
__attribute__((target("avx512f,avx512bw"))) size_t DecodeBlocksAvx512(const CharT* in, size_t n,
                                                                      char*& out) {
  size_t i = 0;
  while (n - i >= 64) {
    if (!DecodeBlockAvx512(Load64(in + i), out)) break;
    out += 48;
    i += 64;
  }
  return i;
}

// Encoding, per 128-bit lane four groups of three bytes into sixteen characters. Each group
// (a, b, c) is spread by a byte shuffle over one 32-bit lane as the bytes b, a, c, b, so
// that its low half is the 16 bits a:b and its high half b:c. The four 6-bit fields then
// sit at bits 10..15 and 4..9 of the low half and 6..11 and 0..5 of the high half; two
// multiplies move each to the low bits of its own output byte. A field becomes its
// character by adding an offset chosen by its range.
constexpr signed char kSpread[16] = {1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10};
// The offset from a field to its character, indexed by the field less 51 (saturated), and
// 13 for the fields of the capitals: 0 is a-z, 1..10 the digits, 11 '+', 12 '/'.
constexpr signed char kShift[16] = {'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                    '/' - 63, 'A',      0,        0};

__attribute__((target("avx2"))) inline __m256i EncodeLanesAvx2(__m256i groups) {
  const __m256i spread = _mm256_shuffle_epi8(groups, Broadcast16(kSpread));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i fields = _mm256_or_si256(high, low);
  __m256i index = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
  index = _mm256_or_si256(index, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields),
                                                  _mm256_set1_epi8(13)));
  return _mm256_add_epi8(fields, _mm256_shuffle_epi8(Broadcast16(kShift), index));
}

// 24 bytes into 32 characters while the two 16-byte loads stay inside the input; returns
// the bytes consumed (a multiple of 3).
__attribute__((target("avx2"))) size_t EncodeBlocksAvx2(const unsigned char* in, size_t n,
                                                        char*& out) {
  size_t i = 0;
  while (n - i >= 28) {
    const __m256i groups = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeLanesAvx2(groups));
    out += 32;
    i += 24;
  }
  return i;
}

// 48 bytes into 64 characters: one masked load of exactly 48 bytes, whose twelve-byte
// pieces a 32-bit permute hands to the four lanes.
__attribute__((target("avx512f,avx512bw"))) size_t EncodeBlocksAvx512(const unsigned char* in,
                                                                      size_t n, char*& out) {
  const __m512i pieces = _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
  const __m512i spread_control = Broadcast16x4(kSpread);
  const __m512i shift = Broadcast16x4(kShift);
  size_t i = 0;
  while (n - i >= 48) {
    const __m512i groups =
        _mm512_permutexvar_epi32(pieces, _mm512_maskz_loadu_epi8(0x0000FFFFFFFFFFFFull, in + i));
    const __m512i spread = _mm512_shuffle_epi8(groups, spread_control);
    const __m512i high = _mm512_mulhi_epu16(
        _mm512_and_si512(spread, _mm512_set1_epi32(0x0FC0FC00)), _mm512_set1_epi32(0x04000040));
    const __m512i low = _mm512_mullo_epi16(
        _mm512_and_si512(spread, _mm512_set1_epi32(0x003F03F0)), _mm512_set1_epi32(0x01000010));
    const __m512i fields = _mm512_or_si512(high, low);
    __m512i index = _mm512_subs_epu8(fields, _mm512_set1_epi8(51));
    index = _mm512_mask_mov_epi8(index, _mm512_cmplt_epu8_mask(fields, _mm512_set1_epi8(26)),
                                 _mm512_set1_epi8(13));
    _mm512_storeu_si512(out, _mm512_add_epi8(fields, _mm512_shuffle_epi8(shift, index)));
    out += 64;
    i += 48;
  }
  return i;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

void EncodeScalarFrom(const unsigned char* in, size_t n, size_t i, char* out) {
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

template <typename CharT>
ptrdiff_t Decode(const CharT* in, size_t n, char* out, Base64Policy policy) {
  char* const start = out;
  size_t i = 0;
#if TOLVANE_BASE64_X86
  // Base64 needs byte shuffles, which SSE2 lacks: below AVX2 the scalar loop does it all.
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: i = DecodeBlocksAvx512(in, n, out); break;
    case SimdLevel::kAvx2: i = DecodeBlocksAvx2(in, n, out); break;
    default: break;
  }
#endif
  return DecodeScalarFrom(in, n, i, start, out, policy);
}

}  // namespace

void EncodeBase64(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
#if TOLVANE_BASE64_X86
  switch (ActiveSimdLevel()) {
    case SimdLevel::kAvx512bw: i = EncodeBlocksAvx512(in, n, out); break;
    case SimdLevel::kAvx2: i = EncodeBlocksAvx2(in, n, out); break;
    default: break;
  }
#endif
  EncodeScalarFrom(in, n, i, out);
}

void EncodeBase64Scalar(const unsigned char* in, size_t n, char* out) {
  EncodeScalarFrom(in, n, 0, out);
}

ptrdiff_t DecodeBase64(const char* in, size_t n, char* out, Base64Policy policy) {
  return Decode(in, n, out, policy);
}
ptrdiff_t DecodeBase64(const char16_t* in, size_t n, char* out, Base64Policy policy) {
  return Decode(in, n, out, policy);
}

ptrdiff_t DecodeBase64Scalar(const char* in, size_t n, char* out, Base64Policy policy) {
  return DecodeScalarFrom(in, n, 0, out, out, policy);
}
ptrdiff_t DecodeBase64Scalar(const char16_t* in, size_t n, char* out, Base64Policy policy) {
  return DecodeScalarFrom(in, n, 0, out, out, policy);
}

std::string DecodeBase64SkippingForeign(std::string_view text) {
  std::string out;
  out.resize(Base64DecodedBound(text.size()));
  const ptrdiff_t n = Decode(text.data(), text.size(), out.data(), Base64Policy::kSkipForeign);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tolvane::platform
