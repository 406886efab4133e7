// Delimiter and run scans over UTF-16 text, at the widest vector level the processor has
// (cpu_dispatch.h): the tokenizer's runs of ordinary text and the dataset engine's search
// for one code unit. Each has a scalar reference that the tests hold every path to. Byte
// text goes through memchr, which the C library already dispatches by processor.
#pragma once

#include <cstddef>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// The length of the longest prefix of p[0, n) made of ordinary XML text: no control
// character but TAB (so no CR or LF), no "<", ">", "&" or "]", no U+FFFE or U+FFFF and,
// with stop_at_quotes (attribute values), no quote.
size_t ScanPlainRun16(const char16_t* p, size_t n, bool stop_at_quotes);
size_t ScanPlainRun16Scalar(const char16_t* p, size_t n, bool stop_at_quotes);

// The length of the longest prefix of p[0, n) that an attribute value delimited by quote
// takes as it stands: no control character but TAB (so no CR or LF), no "<" or "&", no
// quote, no U+FFFE or U+FFFF. Unlike ScanPlainRun16 it lets ">", "]" and the other quote
// through, which values hold often enough.
size_t ScanValueRun16(const char16_t* p, size_t n, char16_t quote);
size_t ScanValueRun16Scalar(const char16_t* p, size_t n, char16_t quote);
// The same for a value that is normalised as it is read (every white space becomes a space)
// and whose surrogate halves must pair: it stops at TAB and at surrogate halves too.
size_t ScanNormalisedValueRun16(const char16_t* p, size_t n, char16_t quote);
size_t ScanNormalisedValueRun16Scalar(const char16_t* p, size_t n, char16_t quote);

// The first c in [p, end), or end.
const char16_t* FindUnit16(const char16_t* p, const char16_t* end, char16_t c);
const char16_t* FindUnit16Scalar(const char16_t* p, const char16_t* end, char16_t c);

}  // namespace tolvane::platform
