// Elapsed time as every timed run reports it: the counter is read before and after the
// measured work, the frequency after the second reading; the 64-bit difference divided by
// the frequency in long double, printed with eight decimals.
//
//   const Seconds t = TimeRun(timer, [&] { document.LoadFromStream(stream); });
//   console.WriteLine(FormatReportLine("Tokenizer in DOM mode: %.8f sec.", t));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::driver {

// second - first with 64-bit wrap-around (no overflow check), divided by frequency.
long double ElapsedSeconds(int64_t first, int64_t second, int64_t frequency);

// A time for a "%.8f" placeholder of a report line.
class Seconds {
 public:
  explicit Seconds(long double value);
  long double Value() const { return value_; }
  // The "%.8f" text, "0.00000000" for an empty interval.
  const std::string& Text() const { return text_; }

 private:
  long double value_;
  std::string text_;
};

// Reads the frequency now, after the second reading, as every measurement does.
Seconds ElapsedSince(Timer& timer, int64_t first, int64_t second);

// Takes a counter reading, runs work, takes the second reading, then the frequency.
// Nothing else happens between the two readings.
template <typename Work>
Seconds TimeRun(Timer& timer, Work&& work) {
  const int64_t first = timer.GetCounter();
  std::forward<Work>(work)();
  const int64_t second = timer.GetCounter();
  return ElapsedSince(timer, first, second);
}

// The format with each "%.8f" turned into "%s" ("%%" stays as it is), so that a report
// line keeps its literal text and its times are filled in order with the other arguments.
std::string FixedPlaceholdersToText(std::string_view format);

namespace internal {
template <typename T>
const T& ReportArg(const T& value) {
  return value;
}
inline std::string_view ReportArg(const Seconds& seconds) { return seconds.Text(); }
}  // namespace internal

// Fills "%s", "%d" and "%.8f" in order; a "%.8f" takes a Seconds. Outside text is only
// ever an argument.
template <typename... Args>
std::string FormatReportLine(std::string_view format, const Args&... args) {
  return platform::Format(FixedPlaceholdersToText(format), internal::ReportArg(args)...);
}

}  // namespace tolvane::driver
