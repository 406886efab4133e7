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

// Encodes in[0, n) as UTF-8 into out up to the first stop unit (which must be below 0x80)
// or the first surrogate that is not half of a pair, and returns the end of the bytes
// written; *read gets the units taken. out has room for three bytes per unit of in; bytes
// past the returned end may be written too. A pair becomes one four-byte sequence.
char* EncodeUtf8Until(const char16_t* in, size_t n, char* out, char16_t stop, size_t* read);
char* EncodeUtf8UntilScalar(const char16_t* in, size_t n, char* out, char16_t stop,
                            size_t* read);

}  // namespace tolvane::platform
