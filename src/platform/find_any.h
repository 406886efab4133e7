// Searches for the first of two code units while noting a third, in one pass, for bytes and
// for UTF-16 alike, at the widest vector level the processor has (cpu_dispatch.h). The
// dataset engine finds the end of an attribute value and a "<" that must not be in it, and
// learns whether the value holds a reference, with one scan instead of one per delimiter. The narrowing of ASCII runs serves the same reader,
// which keeps UTF-16 text as UTF-8. Each has a scalar reference that the tests hold every
// path to.
#pragma once

#include <cstddef>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// The first a or b in [p, end), or end; *noted tells whether c occurs before it.
const char* FindAnyOf2Noting(const char* p, const char* end, char a, char b, char c, bool* noted);
const char* FindAnyOf2NotingScalar(const char* p, const char* end, char a, char b, char c,
                                   bool* noted);
const char16_t* FindAnyOf2Noting(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                                 char16_t c, bool* noted);
const char16_t* FindAnyOf2NotingScalar(const char16_t* p, const char16_t* end, char16_t a,
                                       char16_t b, char16_t c, bool* noted);

// Writes the longest prefix of in[0, n) made of code units below 0x80 other than stop to
// out as bytes and returns its length. out has room for n bytes; those past the prefix may
// be written too (the vector paths narrow whole blocks), so the caller writes its own text
// over them.
size_t NarrowAsciiPrefix16(const char16_t* in, size_t n, char* out, char16_t stop);
size_t NarrowAsciiPrefix16Scalar(const char16_t* in, size_t n, char* out, char16_t stop);

}  // namespace tolvane::platform
