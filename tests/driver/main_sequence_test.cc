// The main sequence in-process, with its console, OS counters and runs replaced.
#include "driver/main_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "fake_timer_system.h"
#include "platform/console.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Drives RunMainSequence inside the test process, with a setup whose console, timer system and run
// groups can be swapped for fakes. The console records each line written, counts reads, and can
// start failing at a chosen line. The fixture points the setup at its own console and system
// objects, so a test can reset them by assignment and the setup still sees them. Together the
// tests fix the order: timer fallback lines, load line, blank line, runs, prompt, one read; an
// error line replaces what is left before the read.
class ScriptedConsole : public Console {
 public:
  std::vector<std::string> lines;
  int reads = 0;
  // Writes from this line on (0-based) fail like a closed pipe.
  size_t fail_from = SIZE_MAX;

  void WriteLine(std::string_view text) override {
    // Throws before the line is stored, so lines keeps the size fail_from and every later write
    // fails as well.
    if (lines.size() >= fail_from) throw platform::InOutError("I/O error: Broken pipe");
    lines.emplace_back(text);
  }
  bool ReadLine() override {
    ++reads;
    return false;
  }
};

// Runs each test in a folder of its own, as the program runs in the folder of marks.sml.
class MainSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old folder is saved before the change, so TearDown can go back to it. The process id and
    // test name keep folders apart when tests run at the same time.
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("tolvane-main-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    setup_.console = &console_;
    setup_.timer_system = &system_;
  }
  void TearDown() override {
    // Leaves the folder before deleting it, so the process isn't left in a folder that no longer
    // exists.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // sequence opens it.
  void WriteMarks(const std::string& content) { std::ofstream("marks.sml") << content; }

  std::filesystem::path previous_, folder_;
  ScriptedConsole console_;
  // Only the tick count works, 7 ms per reading: every time below is exact.
  testing::FakeTimerSystem system_ = testing::FakeTimerSystem::TicksOnly(50, 7);
  MainSequenceSetup setup_;
};

TEST_F(MainSequenceTest, ReportsTimerFallbackLoadTimeRunsAndPrompt) {
  WriteMarks("<DATAPACKET/>");
  std::string seen;
  int64_t frequency = 0;
  setup_.run_groups = [&](platform::MemoryStream& stream, Timer& timer, Console& console) {
    seen.assign(stream.Memory(), static_cast<size_t>(stream.Size()));
    frequency = timer.GetFrequency();
    console.WriteLine("run line");
  };
  // The two load readings are 7 ticks apart, for example 50 and 57, and 7 / 1000 gives 0.007.
  EXPECT_EQ(RunMainSequence(setup_), 0);
  EXPECT_THAT(console_.lines, ElementsAre("QueryPerformanceCounter does not work",
                                          "NtQueryPerformanceCounter does not work",
                                          "File \"marks.sml\" loaded to memory at 0.00700000 sec.",
                                          "", "run line", "Finished. Press ENTER to exit..."));
  EXPECT_EQ(console_.reads, 1);
  EXPECT_EQ(seen, "<DATAPACKET/>");
  EXPECT_EQ(frequency, 1000);
}

TEST_F(MainSequenceTest, ProgramGroupsRunBetweenLoadLineAndPrompt) {
  // The smallest marks packet: every run reads it, the converter needs its PARAMS.
  WriteMarks(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
      "</FIELDS><PARAMS AUTOINCVALUE=\"2\"/></METADATA><ROWDATA/>"
      "</DATAPACKET>");
  // Real clocks here, so the time is matched by pattern. As the load line must come first, the
  // performance counter has to work on this machine.
  setup_.timer_system = &SystemTimerCalls();
  setup_.run_groups = RunAllGroups;
  EXPECT_EQ(RunMainSequence(setup_), 0);
  ASSERT_GE(console_.lines.size(), 3u);
  EXPECT_THAT(console_.lines.front(),
              MatchesRegex("File \"marks\\.sml\" loaded to memory at [0-9]+\\.[0-9]{8} sec\\."));
  EXPECT_EQ(console_.lines[1], "");
  EXPECT_EQ(console_.lines.back(), "Finished. Press ENTER to exit...");
}

TEST_F(MainSequenceTest, MissingFileIsOneErrorLineThenOneRead) {
  bool ran = false;
  setup_.run_groups = [&](platform::MemoryStream&, Timer&, Console&) { ran = true; };
  system_ = testing::FakeTimerSystem();  // the performance counter works: no timer lines
  EXPECT_EQ(RunMainSequence(setup_), 0);
  EXPECT_THAT(console_.lines,
              ElementsAre("FileOpenError: Cannot open file \"marks.sml\". No such file or "
                          "directory"));
  EXPECT_EQ(console_.reads, 1);
  EXPECT_FALSE(ran);
}

TEST_F(MainSequenceTest, ErrorInARunKeepsItsLinesAndSkipsThePrompt) {
  // The content can be anything, as the replaced run groups don't parse it.
  WriteMarks("x");
  struct Case {
    const char* desc;
    std::function<void()> fail;
    const char* line;
  } const kCases[] = {
      {"our exception", [] { throw platform::ReadError("Stream read error"); },
       "ReadError: Stream read error"},
      {"a standard one", [] { throw std::bad_alloc(); }, "std::bad_alloc: std::bad_alloc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    console_ = ScriptedConsole();
    setup_.run_groups = [&](platform::MemoryStream&, Timer&, Console&) {
      console_.WriteLine("printed before");
      c.fail();
    };
    EXPECT_EQ(RunMainSequence(setup_), 0);
    // Two timer lines, the load line, a blank line, the run's own line and the error make six; a
    // prompt would be a seventh.
    ASSERT_EQ(console_.lines.size(), 6u);
    EXPECT_EQ(console_.lines[4], "printed before");
    EXPECT_EQ(console_.lines[5], c.line);
    EXPECT_EQ(console_.reads, 1);
  }
}

TEST_F(MainSequenceTest, ExceptionWithoutMessageIsNotCaught) {
  WriteMarks("x");
  setup_.run_groups = [](platform::MemoryStream&, Timer&, Console&) { throw 42; };
  // An int is no exception object and carries no text to print, so it must leave RunMainSequence
  // rather than become an error line.
  EXPECT_THROW(RunMainSequence(setup_), int);
}

TEST_F(MainSequenceTest, FailingConsoleStillReadsAndEndsNormally) {
  WriteMarks("x");
  setup_.run_groups = [](platform::MemoryStream&, Timer&, Console&) {};
  // 0, 1: timer lines; 2: load line; 3: empty line; 4: the prompt.
  for (size_t fail_from : {0u, 2u, 4u}) {
    SCOPED_TRACE(fail_from);
    console_ = ScriptedConsole();
    console_.fail_from = fail_from;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunMainSequence(setup_), 0);
    const std::string error_output = ::testing::internal::GetCapturedStderr();
    // Nothing gets stored after the failure: neither the rest of the report nor the error line,
    // which is why the error goes to stderr.
    EXPECT_EQ(console_.lines.size(), fail_from);
    EXPECT_EQ(console_.reads, 1);
    // The error that stdout could not take is not lost.
    EXPECT_EQ(error_output, "InOutError: I/O error: Broken pipe\n");
  }
}

}  // namespace
}  // namespace tolvane::driver
