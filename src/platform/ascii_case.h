// Comparing names whose case does not matter in ASCII only (code page names, "xml:space",
// XPath node tests): bytes and code units beyond 'Z' compare as they are, so no locale and
// no Unicode case table takes part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

namespace ascii_case_detail {

template <typename Char>
constexpr uint32_t Lower(Char c) {
  uint32_t u = static_cast<std::make_unsigned_t<Char>>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

template <typename A, typename B>
constexpr bool Equal(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace ascii_case_detail

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return ascii_case_detail::Equal(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return ascii_case_detail::Equal(a, b);
}
// A byte is compared as its unsigned value with the code unit.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::u16string_view b) {
  return ascii_case_detail::Equal(a, b);
}

}  // namespace tolvane::platform
