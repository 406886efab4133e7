/*
 * Turns two counter readings into seconds that carry their printed text, and rewrites report
 * formats so that this text goes in as a string.
 */
#include "driver/elapsed.h"

namespace TOLVANE_NAMESPACE::driver {

long double ElapsedSeconds(int64_t first, int64_t second, int64_t frequency) {
  // Unsigned subtraction gives the full 64-bit borrow without signed overflow; the result
  // is read back as the signed difference.
  const auto difference =
      static_cast<int64_t>(static_cast<uint64_t>(second) - static_cast<uint64_t>(first));
  // Both sides are widened before dividing, so the fraction stays: 1500 ticks at 1000 per second
  // give 1.5.
  return static_cast<long double>(difference) / static_cast<long double>(frequency);
}

Seconds::Seconds(long double value) : value_(value), text_(platform::FormatFixed(value, 8)) {}

Seconds ElapsedSince(Timer& timer, int64_t first, int64_t second) {
  const int64_t frequency = timer.GetFrequency();
  return Seconds(ElapsedSeconds(first, second, frequency));
}

std::string FixedPlaceholdersToText(std::string_view format) {
  constexpr std::string_view kFixed = "%.8f";
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
    } else if (format.compare(i, kFixed.size(), kFixed) == 0) {
      out += "%s";
      i += kFixed.size() - 1;
    } else {
      // A "%" is copied together with its follower, so the second "%" of "%%.8f" cannot start a
      // placeholder.
      out += '%';
      if (i + 1 < format.size()) out += format[++i];
    }
  }
  return out;
}

}  // namespace tolvane::driver
