// Base64 of the whole project: the compact toolkit, the dataset engine and the marks
// converter all encode and decode through here. Both directions run whole blocks through
// the widest vector path the processor has (cpu_dispatch.h); decoding leaves everything
// but alphabet characters (white space, padding, the last group, bad input) and encoding
// the last bytes to the scalar loop, so every path gives the scalar reference's bytes and
// errors exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

enum class Base64Policy {
  // White space (space, tab, CR, LF) is skipped; "=" may only pad the end; any other
  // byte, a code unit above 0xFF or a lone last character fails.
  kStrict,
  // Every byte outside the alphabet ("=" included) is skipped and a lone last character
  // is dropped; nothing fails.
  kSkipForeign,
};

inline size_t Base64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }
// The room decoding n code units needs.
inline size_t Base64DecodedBound(size_t n) { return n / 4 * 3 + 3; }

// Writes Base64EncodedSize(n) bytes, padded with "=", no line breaks. Whole blocks go
// through the vector path of the active level (AVX2, AVX-512BW), the rest through the
// scalar loop; the bytes are the scalar reference's.
void EncodeBase64(const unsigned char* in, size_t n, char* out);
void EncodeBase64Scalar(const unsigned char* in, size_t n, char* out);

// Decodes into out (room for Base64DecodedBound(n) bytes). Returns the byte count, or -1
// when the policy refuses the input.
ptrdiff_t DecodeBase64(const char* in, size_t n, char* out, Base64Policy policy);
ptrdiff_t DecodeBase64(const char16_t* in, size_t n, char* out, Base64Policy policy);

// The decoded bytes as a string; the policy must not fail (kSkipForeign).
std::string DecodeBase64SkippingForeign(std::string_view text);

// The scalar reference alone, whatever the active level: what the tests compare with.
ptrdiff_t DecodeBase64Scalar(const char* in, size_t n, char* out, Base64Policy policy);
ptrdiff_t DecodeBase64Scalar(const char16_t* in, size_t n, char* out, Base64Policy policy);

}  // namespace tolvane::platform
