// Values as data packets spell them: integers, doubles that read back bit for bit,
// booleans, Base64 for binary contents, UTF-8 checks, and the CRC-32C that guards the
// binary format. Parsers take code units of either width so that the XML reader can run
// over UTF-8 bytes and over UTF-16 text alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base64.h"

namespace tolvane::dataset::engine {

// Decimal integer with an optional sign, nothing else (no blanks).
template <typename CharT>
bool ParseInt64(const CharT* p, size_t n, int64_t* out);
// A double in C syntax ("." as separator, exponent, inf, nan), nothing else.
template <typename CharT>
bool ParseDouble(const CharT* p, size_t n, double* out);
// "true"/"false" in any letter case, "1" or "0".
template <typename CharT>
bool ParseBool(const CharT* p, size_t n, bool* out);

inline constexpr size_t kNumberTextMax = 32;
// Both write at most kNumberTextMax bytes and return the count.
size_t FormatInt64(int64_t value, char* out);
// The shortest text that reads back to the same bits; a NaN other than the plain quiet
// one is written as "nan(0x" and its sixteen hex digits, which ParseDouble reads back.
size_t FormatDouble(double value, char* out);

// Base64 is the platform's (platform/base64.h), strict: white space is skipped, "=" may
// only pad the end.
using platform::Base64EncodedSize;
using platform::EncodeBase64;
// Decodes into out (room for n * 3 / 4 + 3 bytes). Returns the byte count, or -1 for a
// byte outside the alphabet.
template <typename CharT>
inline ptrdiff_t DecodeBase64(const CharT* in, size_t n, char* out) {
  return platform::DecodeBase64(in, n, out, platform::Base64Policy::kStrict);
}

bool IsValidUtf8(const char* p, size_t n);

uint32_t Crc32c(uint32_t crc, const void* data, size_t n);

}  // namespace tolvane::dataset::engine
