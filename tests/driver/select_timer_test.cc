// Timer selection with each probe failing in turn, and what each timer then reads.
#include "driver/select_timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/timer_by_get_tick_count.h"
#include "driver/timer_by_nt_query_performance_counter.h"
#include "driver/timer_by_query_performance_counter.h"
#include "fake_timer_system.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeTimerSystem;

// Keeps each message as an element of its own, so that a case can compare the number and order of
// messages with a list.
class RecordingConsole : public Console {
 public:
  std::vector<std::string> lines;
  // Copies the characters, since the view need not outlive the call.
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  bool ReadLine() override { return false; }
};

constexpr const char* kQpcLine = "QueryPerformanceCounter does not work";
constexpr const char* kNtLine = "NtQueryPerformanceCounter does not work";

enum class Chosen { kPerformanceCounter, kNativeCall, kTickCount };

// Each row damages a fresh fake system, then states the messages, the timer class and the
// frequency that must follow. Rows about the native call also zero the first frequency, because
// selection stops at the first creator that succeeds.
TEST(SelectTimerTest, EachFailingProbeFallsBackWithItsMessages) {
  struct Case {
    const char* desc;
    // Runs before SelectTimer, since the probes happen during selection.
    std::function<void(FakeTimerSystem&)> break_it;
    std::vector<std::string> lines;
    Chosen chosen;
    // The sources differ in frequency, 10'000'000, 3'579'545 and 1000, so a value taken from the
    // wrong one shows up.
    int64_t frequency;
  } const kCases[] = {
      {"everything works", [](FakeTimerSystem&) {}, {}, Chosen::kPerformanceCounter, 10'000'000},
      // Only a zero frequency is refused by the first creator.
      {"negative performance frequency is taken",
       [](FakeTimerSystem& s) { s.frequency = -5; },
       {},
       Chosen::kPerformanceCounter,
       -5},
      {"frequency call fails",
       [](FakeTimerSystem& s) { s.frequency_call_works = false; },
       {kQpcLine},
       Chosen::kNativeCall,
       3'579'545},
      {"frequency is zero",
       [](FakeTimerSystem& s) { s.frequency = 0; },
       {kQpcLine},
       Chosen::kNativeCall,
       3'579'545},
      {"counter probe fails",
       [](FakeTimerSystem& s) { s.counter_call_works = false; },
       {kQpcLine},
       Chosen::kNativeCall,
       3'579'545},
      {"module not loaded",
       [](FakeTimerSystem& s) {
         // Makes the first creator fail. Left at its working value, the first timer would be
         // chosen without a message and the missing module would never matter.
         s.frequency = 0;
         s.module_loaded = false;
       },
       {kQpcLine, kNtLine},
       Chosen::kTickCount,
       1000},
      {"procedure missing",
       [](FakeTimerSystem& s) {
         s.frequency = 0;
         s.procedure_exported = false;
       },
       {kQpcLine, kNtLine},
       Chosen::kTickCount,
       1000},
      {"native call fails",
       [](FakeTimerSystem& s) {
         s.frequency = 0;
         // A positive status already counts as failure, so selection goes on to the tick count.
         s.nt_status = 5;
       },
       {kQpcLine, kNtLine},
       Chosen::kTickCount,
       1000},
      {"native frequency zero",
       [](FakeTimerSystem& s) {
         s.frequency = 0;
         s.nt_frequency = 0;
       },
       {kQpcLine, kNtLine},
       Chosen::kTickCount,
       1000},
      {"native frequency negative",
       [](FakeTimerSystem& s) {
         s.frequency = 0;
         // The native creator is stricter than the first one: -5 is accepted there, while here a
         // negative frequency is refused just as zero is.
         s.nt_frequency = std::numeric_limits<int64_t>::min();
       },
       {kQpcLine, kNtLine},
       Chosen::kTickCount,
       1000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    FakeTimerSystem system;
    c.break_it(system);
    RecordingConsole console;
    std::unique_ptr<Timer> timer;
    SelectTimer(timer, system, console);
    // Ends the test on a null timer, because the checks below dereference it.
    ASSERT_NE(timer, nullptr);
    // Order and count both matter: the first creator's message precedes the native one's, and an
    // empty list demands silence.
    EXPECT_THAT(console.lines, ElementsAreArray(c.lines));
    EXPECT_EQ(timer->GetFrequency(), c.frequency);
    // The cast yields null for a timer of another class, so this checks the class itself, which
    // the frequency alone would not prove.
    switch (c.chosen) {
      case Chosen::kPerformanceCounter:
        EXPECT_NE(dynamic_cast<TimerByQueryPerformanceCounter*>(timer.get()), nullptr);
        break;
      case Chosen::kNativeCall:
        EXPECT_NE(dynamic_cast<TimerByNtQueryPerformanceCounter*>(timer.get()), nullptr);
        break;
      case Chosen::kTickCount:
        EXPECT_NE(dynamic_cast<TimerByGetTickCount*>(timer.get()), nullptr);
        break;
    }
  }
}

TEST(SelectTimerTest, NativeCallIsLookedUpInTheAlreadyLoadedCLibrary) {
  FakeTimerSystem system;
  system.frequency = 0;
  std::unique_ptr<Timer> timer;
  RecordingConsole console;
  SelectTimer(timer, system, console);
  // Exactly these two lookups in this order: the module first, then the procedure. An extra lookup
  // would fail the test too.
  EXPECT_THAT(system.looked_up,
              ElementsAre(std::string(kNtModuleName), std::string("module!clock_gettime")));
}

TEST(TimerCreatorTest, CreatorsClearWhatTheReferenceHeldBeforeFailing) {
  FakeTimerSystem broken;
  // One fake defeats both creators: the zero frequency stops the first, the unloaded module the
  // native one.
  broken.frequency = 0;
  broken.module_loaded = false;
  std::unique_ptr<Timer> timer = std::make_unique<TimerByGetTickCount>(broken);
  CreateTimerByQueryPerformanceCounter(timer, broken);
  EXPECT_EQ(timer, nullptr);
  // Filled again because the first creator left it null; otherwise a creator that did nothing
  // would pass the next check.
  timer = std::make_unique<TimerByGetTickCount>(broken);
  CreateTimerByNtQueryPerformanceCounter(timer, broken);
  EXPECT_EQ(timer, nullptr);
}

TEST(TimerReadingTest, PerformanceCounterReadsTheValueWrittenWhateverTheFlag) {
  FakeTimerSystem system;
  std::unique_ptr<Timer> timer;
  CreateTimerByQueryPerformanceCounter(timer, system);
  ASSERT_NE(timer, nullptr);
  system.counter = 777;
  // Switched off only after creation, which needs a working counter call. The reading must still
  // be 777, so the timer does not turn a failed call into zero.
  system.counter_call_works = false;
  EXPECT_EQ(timer->GetCounter(), 777);
}

TEST(TimerReadingTest, NativeCallReadsZeroOnFailureAndKeepsItsFirstFrequency) {
  FakeTimerSystem system;
  std::unique_ptr<Timer> timer;
  CreateTimerByNtQueryPerformanceCounter(timer, system);
  ASSERT_NE(timer, nullptr);
  system.nt_counter = 999;
  // Changed after creation and before a reading: the counter follows the system to 999, while the
  // frequency stays at the value found at creation.
  system.nt_frequency = 42;
  EXPECT_EQ(timer->GetCounter(), 999);
  EXPECT_EQ(timer->GetFrequency(), 3'579'545);
  // The fake's counter is still set to 999, so the zero comes from the failed status and not from
  // the counter.
  system.nt_status = 1;
  EXPECT_EQ(timer->GetCounter(), 0);
}

TEST(TimerReadingTest, TickCountIsZeroExtended) {
  FakeTimerSystem system;
  // The largest 32-bit tick value. Widened with its sign it would read -1 instead of 4294967295.
  system.ticks = 0xFFFFFFFFu;
  TimerByGetTickCount timer(system);
  EXPECT_EQ(timer.GetCounter(), int64_t{0xFFFFFFFF});
  EXPECT_EQ(timer.GetFrequency(), 1000);
}

// The counters of this machine: all three work, none runs backwards, and the selection
// takes the first without a word.
TEST(SystemTimersTest, AllThreeCountersWorkHere) {
  std::unique_ptr<Timer> timer;
  CreateTimerByQueryPerformanceCounter(timer);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetFrequency(), 1'000'000'000);
  int64_t first = timer->GetCounter();
  EXPECT_GT(first, 0);
  // Equality is allowed, since two readings in quick succession may fall on the same count.
  EXPECT_GE(timer->GetCounter(), first);

  CreateTimerByNtQueryPerformanceCounter(timer);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetFrequency(), 1'000'000'000);
  first = timer->GetCounter();
  EXPECT_GT(first, 0);
  EXPECT_GE(timer->GetCounter(), first);

  CreateTimerByGetTickCount(timer);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->GetFrequency(), 1000);
  first = timer->GetCounter();
  // Zero is allowed and no second reading is compared: a 32-bit millisecond count wraps after
  // about 49.7 days, so a later reading can be smaller.
  EXPECT_GE(first, 0);
  EXPECT_LE(first, int64_t{0xFFFFFFFF});

  RecordingConsole console;
  // The variable still holds the tick-count timer here, so the cast below also shows that
  // selection replaced it.
  SelectTimer(timer, SystemTimerCalls(), console);
  EXPECT_TRUE(console.lines.empty());
  EXPECT_NE(dynamic_cast<TimerByQueryPerformanceCounter*>(timer.get()), nullptr);
}

}  // namespace
}  // namespace tolvane::driver
