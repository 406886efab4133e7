// The tokenizer-family run: both lines in order, each load from position 0, and both lines
// also for a document the readers reject.
#include "driver/tokenizer_tester.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "driver/timer_by_get_tick_count.h"
#include "fake_timer_system.h"
#include "recording_console.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

std::string RunOn(const std::string& xml) {
  platform::MemoryStream stream;
  stream.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));  // left at its end
  testing::FakeTimerSystem system;
  system.tick_step = 7;
  TimerByGetTickCount timer(system);
  testing::RecordingConsole console;
  TokenizerTester().TestIt(stream, timer, console);
  return console.text;
}

TEST(TokenizerTesterTest, PrintsTheSaxLineThenTheDomLine) {
  const std::regex expected(
      "Tokenizer in SAX mode: 0\\.00700000 sec\\.\nTokenizer in DOM mode: 0\\.00700000 sec\\.\n");
  for (const char* xml :
       {"<?xml version=\"1.0\"?><DATAPACKET><ROWDATA><ROW id=\"1\"/></ROWDATA></DATAPACKET>",
        "<broken"}) {
    SCOPED_TRACE(xml);
    EXPECT_TRUE(std::regex_match(RunOn(xml), expected));
  }
}

// A timer that notes where the stream stands at each counter reading.
class PositionTimer : public Timer {
 public:
  explicit PositionTimer(platform::Stream& stream) : stream_(stream) {}
  int64_t GetFrequency() override { return 1000; }
  int64_t GetCounter() override {
    positions.push_back(stream_.Position());
    return static_cast<int64_t>(positions.size());
  }
  std::vector<int64_t> positions;

 private:
  platform::Stream& stream_;
};

TEST(TokenizerTesterTest, EachLoadStartsAtPositionZero) {
  const std::string xml = "<DATAPACKET><ROWDATA><ROW id=\"1\"/></ROWDATA></DATAPACKET>";
  platform::MemoryStream stream;
  stream.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));  // left at its end
  PositionTimer timer(stream);
  testing::RecordingConsole console;
  TokenizerTester().TestIt(stream, timer, console);
  // Before and after the SAX load, before and after the DOM load.
  ASSERT_EQ(timer.positions.size(), 4u);
  EXPECT_EQ(timer.positions[0], 0);
  EXPECT_GT(timer.positions[1], 0);  // the SAX load moved it
  EXPECT_EQ(timer.positions[2], 0);
  EXPECT_GT(timer.positions[3], 0);
}

}  // namespace
}  // namespace tolvane::driver
