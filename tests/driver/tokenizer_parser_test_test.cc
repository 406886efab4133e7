// The tokenizer-family run: both lines in order, each load from position 0, and both lines
// also for a document the readers reject.
#include "driver/tokenizer_parser_test.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "driver/timer_by_get_tick_count.h"
#include "fake_timer_system.h"

namespace tolvane::driver {
namespace {

std::string RunOn(const std::string& xml) {
  platform::MemoryStream stream;
  stream.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));  // left at its end
  testing::FakeTimerSystem system;
  system.tick_step = 7;
  TimerByGetTickCount timer(system);
  ::testing::internal::CaptureStdout();
  TokenizerTester().TestIt(stream, timer);
  return ::testing::internal::GetCapturedStdout();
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

}  // namespace
}  // namespace tolvane::driver
