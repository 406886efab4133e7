// The one formatter of messages: "%s" and "%d" are replaced by the arguments in order,
// "%%" gives "%". Outside text is only ever an argument, never a format, so a "%" inside
// a file name or a document cannot change what is printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

class FormatArg {
 public:
  FormatArg(std::string_view s) : text_(s), is_number_(false) {}
  FormatArg(const std::string& s) : text_(s), is_number_(false) {}
  FormatArg(const char* s) : text_(s ? s : ""), is_number_(false) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  FormatArg(T n)
      : number_(static_cast<int64_t>(n)), is_number_(true), is_unsigned_(std::is_unsigned_v<T>) {}

  void AppendTo(std::string& out) const;

 private:
  std::string_view text_;
  int64_t number_ = 0;
  bool is_number_;
  // An unsigned argument prints as unsigned: a size above 2^63 is not a negative number.
  bool is_unsigned_ = false;
};

std::string FormatArgs(std::string_view format, const FormatArg* args, size_t count);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, nullptr, 0);
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list, sizeof...(Args));
  }
}

// Text from a document placed in a message (a name, a value, an expression): control
// characters are escaped as tolvane-xml --events writes them (\n, \r, \t, \xNN), and text
// longer than limit bytes is cut at a character boundary and ends in "...", so that a
// mismatch on a 16 MB name gives a line that can be read.
inline constexpr size_t kMessageTextLimit = 200;
std::string MessageText(std::string_view text, size_t limit = kMessageTextLimit);

// "%.8f" and friends: a fixed number of decimals, the C locale's point.
std::string FormatFixed(long double value, int decimals);

}  // namespace tolvane::platform
