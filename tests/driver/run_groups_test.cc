// The group runners: a run object lives for one TestIt call, also when TestIt throws.
#include "driver/run_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/timer_by_get_tick_count.h"
#include "fake_timer_system.h"
#include "recording_console.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

// Kept at file scope because RunTester builds and destroys the tester itself, so the test never
// holds an object it could ask.
std::vector<std::string> events;

struct CountingTester {
  static inline bool fail = false;
  CountingTester() { events.push_back("create"); }
  ~CountingTester() { events.push_back("free"); }
  void TestIt(platform::Stream& stream, Timer& timer, Console& console) {
    // Size and frequency go into the entry to show which stream and timer arrived: three bytes
    // "abc" and the tick timer give "test 3 1000".
    events.push_back("test " + std::to_string(stream.Size()) + " " +
                     std::to_string(timer.GetFrequency()));
    console.WriteLine("line");
    // Thrown after the entry is logged, so both runs expect the same three entries and "free" must
    // come from unwinding.
    if (fail) throw platform::ReadError("Stream read error");
  }
};

TEST(RunTesterTest, FreesTheRunObjectOnBothWaysOut) {
  platform::MemoryStream stream;
  stream.WriteBuffer("abc", 3);
  testing::FakeTimerSystem system;
  TimerByGetTickCount timer(system);

  events.clear();
  CountingTester::fail = false;
  testing::RecordingConsole console;
  RunTester<CountingTester>(stream, timer, console);
  EXPECT_EQ(events, (std::vector<std::string>{"create", "test 3 1000", "free"}));
  EXPECT_EQ(console.text, "line\n") << "the run writes to the console it is handed";

  // Without this the second comparison would see six entries.
  events.clear();
  CountingTester::fail = true;
  EXPECT_THROW(RunTester<CountingTester>(stream, timer, console), platform::ReadError);
  EXPECT_EQ(events, (std::vector<std::string>{"create", "test 3 1000", "free"}));
}

}  // namespace
}  // namespace tolvane::driver
