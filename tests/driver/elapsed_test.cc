// Elapsed time: 64-bit difference, long double quotient, eight decimals.
#include "driver/elapsed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/timer_by_get_tick_count.h"
#include "fake_timer_system.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

// Checks how raw counter readings become printed seconds: ElapsedSeconds turns two readings and a
// frequency into a number, Seconds gives it as text, and TimeRun takes the readings around a piece
// of work. A scripted timer logs the order of TimeRun's calls, and a fake system drives the tick
// count timer. The report line tests then feed such times into format strings.
TEST(ElapsedTest, IntervalsPrintWithEightDecimals) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* desc;
    int64_t first, second, frequency;
    const char* text;
  } const kCases[] = {
      {"equal readings", 5, 5, 1'000'000'000, "0.00000000"},
      {"nanoseconds", 1'000, 1'234'567'891, 1'000'000'000, "1.23456689"},
      {"whole milliseconds", 1000, 1234, 1000, "0.23400000"},
      {"backwards", 10, 0, 1000, "-0.01000000"},
      // The difference wraps with full 64-bit borrow.
      {"across the signed wrap", kMax, kMin, 1, "1.00000000"},
      // 2^63 - 1 survives only in a 64-bit mantissa; a double would print ...808.
      {"largest difference", 0, kMax, 1, "9223372036854775807.00000000"},
      // No wrap-around handling for the 32-bit tick count.
      {"tick count wrap", 0xFFFFFFFF, 0, 1000, "-4294967.29500000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    // Traced for nanoseconds: 1'234'567'891 - 1'000 = 1'234'566'891, which over 10^9 is
    // 1.234566891 and prints as 1.23456689.
    EXPECT_EQ(Seconds(ElapsedSeconds(c.first, c.second, c.frequency)).Text(), c.text);
  }
}

class ScriptedTimer : public Timer {
 public:
  std::vector<std::string> calls;
  int64_t next_counter = 100;
  int64_t GetFrequency() override {
    calls.push_back("frequency");
    return 1000;
  }
  int64_t GetCounter() override {
    calls.push_back("counter");
    // The step is added before the value is returned, so the two readings are 350 and 600; 250
    // ticks at 1000 per second give 0.25.
    return next_counter += 250;
  }
};

TEST(ElapsedTest, TimeRunReadsTheFrequencyAfterTheSecondReading) {
  ScriptedTimer timer;
  const Seconds t = TimeRun(timer, [&] { timer.calls.push_back("work"); });
  EXPECT_EQ(timer.calls, (std::vector<std::string>{"counter", "work", "counter", "frequency"}));
  EXPECT_EQ(t.Text(), "0.25000000");
}

TEST(ElapsedTest, TickTimerGivesWholeMilliseconds) {
  auto system = testing::FakeTimerSystem::TicksOnly(4'000'000'000u, 17);
  TimerByGetTickCount timer(system);
  EXPECT_EQ(TimeRun(timer, [] {}).Text(), "0.01700000");
}

TEST(FormatReportLineTest, FillsTimesInOrderAndLeavesOutsideTextAlone) {
  const Seconds a(0.5L), b(0.25L), c(0.125L);
  // The inserted file name itself holds %.8f, %s and %d, which must not be taken as placeholders
  // and use up the time.
  EXPECT_EQ(FormatReportLine("File \"%s\" loaded to memory at %.8f sec.", "50%.8f %s %d.sml", a),
            "File \"50%.8f %s %d.sml\" loaded to memory at 0.50000000 sec.");
  EXPECT_EQ(FormatReportLine("DataSet SetXML: %.8f sec. (%.8f + %.8f)", a, b, c),
            "DataSet SetXML: 0.50000000 sec. (0.25000000 + 0.12500000)");
  EXPECT_EQ(FormatReportLine("100%% of %.8f, %d rows", a, 3), "100% of 0.50000000, 3 rows");
  // Only the %.8f placeholder becomes %s; after %% the same characters are plain text, and %.2f
  // stays.
  EXPECT_EQ(FixedPlaceholdersToText("%%.8f %.8f %.2f"), "%%.8f %s %.2f");
}

}  // namespace
}  // namespace tolvane::driver
