// The one UTF-8 to UTF-16 decoder of the project. The code pages, the text reader's block
// decoding and everything else that turns UTF-8 into UTF-16 call it, with the policy for
// ill-formed input as a parameter. DecodeUtf8Scalar is the plain reference; DecodeUtf8
// gives exactly its results faster, through the widest vector path the processor has
// (cpu_dispatch.h: SSE2, AVX2, AVX-512BW, or a portable loop at the scalar level). The
// vector paths take ASCII and well-formed 2- and 3-byte sequences; everything else, and
// every ill-formed sequence, goes through the one careful loop that the reference is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

enum class Utf8Errors {
  // Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the Unicode
  // recommendation, the same count as the WHATWG decoder); decoding goes on behind it.
  kReplace,
  // Decoding stops in front of the first ill-formed sequence.
  kStop,
};

struct Utf8DecodeResult {
  size_t read;     // bytes taken
  size_t written;  // UTF-16 code units written
  // kStop: the length of the maximal subpart that stopped decoding at in + read (1 to 3),
  // 0 when all bytes were decoded. kReplace: always 0.
  size_t invalid;
};

// Decodes n bytes into out, which must have room for n code units (no byte gives more than
// one code unit; a 4-byte sequence gives two).
Utf8DecodeResult DecodeUtf8Scalar(const char* in, size_t n, char16_t* out, Utf8Errors errors);
Utf8DecodeResult DecodeUtf8(const char* in, size_t n, char16_t* out, Utf8Errors errors);

// The length (1 to 3) of the maximal subpart at p, which must not start a well-formed
// sequence: the lead byte and the continuation bytes that fit it, up to end.
size_t Utf8MaximalSubpart(const unsigned char* p, const unsigned char* end);

}  // namespace tolvane::platform
