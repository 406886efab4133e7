// Small helpers of the pooled DOM tests: UTF-8 views of UTF-16 results, so that failures
// print readable text.
#pragma once

#include <string>
#include <string_view>

#include "platform/code_pages.h"

namespace TOLVANE_NAMESPACE::pdom::testing {

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
inline std::u16string U16(std::string_view text) { return platform::Utf8ToUtf16(text); }

}  // namespace tolvane::pdom::testing
