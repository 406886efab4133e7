// The one formatter of messages: "%s" and "%d" are replaced by the arguments in order,
// "%%" gives "%". Outside text is only ever an argument, never a format, so a "%" inside
// a file name or a document cannot change what is printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolvane::platform {

class FormatArg {
 public:
  FormatArg(std::string_view s) : text_(s), is_number_(false) {}
  FormatArg(const std::string& s) : text_(s), is_number_(false) {}
  FormatArg(const char* s) : text_(s ? s : ""), is_number_(false) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  FormatArg(T n) : number_(static_cast<int64_t>(n)), is_number_(true) {}

  void AppendTo(std::string& out) const;

 private:
  std::string_view text_;
  int64_t number_ = 0;
  bool is_number_;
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

// "%.8f" and friends: a fixed number of decimals, the C locale's point.
std::string FormatFixed(long double value, int decimals);

}  // namespace tolvane::platform
