// The compact document's timed run on a generated marks file and on broken data.
#include "driver/compact_xml_tester.h"

#include <gtest/gtest.h>

#include <string>

#include "compactxml/xml_node.h"
#include "genmarks/marks_generator.h"
#include "recording_console.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

// Each reading moves the counter by 250 units of a 1000 Hz clock: every interval is
// exactly a quarter of a second, so the printed lines are known in advance.
class SteppingTimer : public Timer {
 public:
  int64_t GetFrequency() override { return 1000; }
  int64_t GetCounter() override { return counter_ += 250; }

 private:
  int64_t counter_ = 0;
};

std::string RunOn(const std::string& data) {
  platform::MemoryStream stream;
  stream.Write(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(7);  // the run rewinds for itself
  SteppingTimer timer;
  testing::RecordingConsole console;
  CompactXMLTester().TestIt(stream, timer, console);
  return console.text;
}

TEST(CompactXMLTester, PrintsTheSaxLineThenTheDomLine) {
  genmarks::MarksSettings settings;
  settings.rows = 300;
  EXPECT_EQ(RunOn(genmarks::GenerateMarks(settings)),
            "Compact in SAX mode: 0.25000000 sec.\n"
            "Compact in DOM mode: 0.25000000 sec.\n");
}

TEST(CompactXMLTester, BrokenDataFailsWithTheParsersMessageAfterTheLinesOfPassedModes) {
  struct Case {
    const char* desc;
    const char* data;
    const char* message;
    const char* printed;  // the lines of the modes that passed before the failure
  } kCases[] = {
      {"an unclosed element fails in SAX mode, before any line", "<DATAPACKET><ROWDATA>",
       "Xml Parse error", ""},
      {"a second root fails only in DOM mode", "<DATAPACKET/><DATAPACKET/>",
       "Only one top level element is allowed in an XML document",
       "Compact in SAX mode: 0.25000000 sec.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    testing::RecordingConsole console;
    platform::MemoryStream stream;
    const std::string data = c.data;
    stream.Write(data.data(), static_cast<int64_t>(data.size()));
    SteppingTimer timer;
    try {
      CompactXMLTester().TestIt(stream, timer, console);
      ADD_FAILURE() << "no exception";
    } catch (const compact::XMLDocError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(console.text, c.printed);
  }
}

}  // namespace
}  // namespace tolvane::driver
