// The client dataset run of the report: its seven lines and two separators, the three
// files it leaves in ./tmp/, and how a failing save or a bad packet ends it.
#include "driver/dataset_parser_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/child_process.h"
#include "dataset/client_data_set.h"
#include "platform/console.h"
#include "platform/stream.h"

namespace tolvane::driver {
namespace {

using tolvane::testing::ReadWholeFile;
using tolvane::testing::TempFolder;
using tolvane::testing::WriteWholeFile;

// Every reading is one tick of a millisecond counter, so each timed step shows 0.001.
class StepTimer : public Timer {
 public:
  int64_t GetFrequency() override { return 1000; }
  // An interval is as long as the number of readings it spans: two neighbouring readings differ by
  // 1, and 1 / 1000 prints as 0.00100000. An extra reading inside a step would change the expected
  // report.
  int64_t GetCounter() override { return ++counter_; }

 private:
  int64_t counter_ = 0;
};

// The first row's non-ASCII name and the second row's escaped ampersand drive the encoding checks
// on the saved files; the second row also leaves out LonLatArr.
const char kPacket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
    "<METADATA><FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
    "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"255\"/>"
    "<FIELD attrname=\"LonLatArr\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
    "</FIELDS><PARAMS AUTOINCVALUE=\"3\"/></METADATA><ROWDATA>"
    "<ROW id=\"1\" name=\"Мост\" LonLatArr=\"AAAAAAAA8D8=\"/><ROW id=\"2\" name=\"b&amp;c\"/>"
    "</ROWDATA></DATAPACKET>";

// Empty lines are kept, but a final newline adds no entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the dataset run in a fresh working folder and returns what it printed.
class DataSetRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run writes to the relative path ./tmp/, and the working folder belongs to the whole
    // process, so it is remembered here and put back for later tests.
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.Path());
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  // Without an error string a platform exception is swallowed and shows only as missing lines; on
  // success the string is left untouched.
  std::string Run(const std::string& packet, std::string* error = nullptr) {
    platform::MemoryStream stream;
    stream.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
    stream.SetPosition(5);  // the run positions the stream itself
    StepTimer timer;
    ::testing::internal::CaptureStdout();
    try {
      TestClientDataSet(stream, timer);
    } catch (const platform::Exception& e) {
      if (error) *error = std::string(e.ClassName()) + ": " + e.what();
    }
    // Read after the catch, so lines printed before a failure are still returned.
    return ::testing::internal::GetCapturedStdout();
  }

  TempFolder folder_;
  std::filesystem::path old_dir_;
};

// The SetXML total is the sum of its two one-tick intervals. The first three entries, up to the
// separator, are what a run prints before its first save, and the failure tests rely on that
// split.
const std::vector<std::string> kReport = {
    "DataSet SetXML: 0.00200000 sec. (0.00100000 + 0.00100000)",
    "DataSet LoadFromStream: 0.00100000 sec.",
    "",
    "DataSet SaveToFile ./tmp/tmp.cds: 0.00100000 sec.",
    "DataSet SaveToFile ./tmp/tmp.sml: 0.00100000 sec.",
    "DataSet SaveToFile ./tmp/tmp.utf8.sml: 0.00100000 sec.",
    "",
    "DataSet LoadFromFile ./tmp/tmp.cds: 0.00100000 sec.",
};

TEST_F(DataSetRunTest, PrintsItsLinesAndLeavesTheThreeFiles) {
  EXPECT_EQ(Lines(Run(kPacket)), kReport);
  const std::string cds = ReadWholeFile("tmp/tmp.cds");
  const std::string sml = ReadWholeFile("tmp/tmp.sml");
  const std::string utf8 = ReadWholeFile("tmp/tmp.utf8.sml");
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(cds.rfind("\x89TVDS", 0), 0u);
  // The plain .sml file holds non-ASCII letters as decimal references (М is 1052), while the UTF-8
  // file below keeps them as they are.
  EXPECT_NE(sml.find("name=\"&#1052;&#1086;&#1089;&#1090;\""), std::string::npos) << sml;
  EXPECT_NE(utf8.find("name=\"Мост\" LonLatArr=\"AAAAAAAA8D8=\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("name=\"b&amp;c\""), std::string::npos);

  // A second run replaces the files with the same content.
  WriteWholeFile("tmp/tmp.sml", "stale");
  // The ./tmp/ folder now exists already, and a fresh timer makes the timings repeat exactly.
  EXPECT_EQ(Lines(Run(kPacket)), kReport);
  EXPECT_EQ(ReadWholeFile("tmp/tmp.sml"), sml);
  EXPECT_EQ(ReadWholeFile("tmp/tmp.cds"), cds);
}

TEST_F(DataSetRunTest, AFolderThatCannotBeMadeFailsTheFirstSave) {
  WriteWholeFile("tmp", "a file where the folder should be");
  std::string error;
  std::vector<std::string> lines = Lines(Run(kPacket, &error));
  EXPECT_EQ(lines, std::vector<std::string>(kReport.begin(), kReport.begin() + 3));
  EXPECT_EQ(error, "FileCreateError: Cannot create file \"./tmp/tmp.cds\". Not a directory");
}

TEST_F(DataSetRunTest, AReadOnlyFolderFailsTheFirstSaveWithTheSystemsReason) {
  std::filesystem::create_directory("tmp");
  // Mode 0555 allows listing and entering but not creating files, so the folder is found and the
  // save itself fails.
  std::filesystem::permissions("tmp", std::filesystem::perms(0555));
  // The child may run as another user, who needs to be able to enter the parent folder.
  std::filesystem::permissions(folder_.Path(), std::filesystem::perms(0755));
  // The run goes in a child, which gives up root first: root is not stopped by modes.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 3 tells the parent that this step failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string error;
    platform::MemoryStream stream;
    // The array's size counts the terminating zero, which is not part of the packet.
    stream.WriteBuffer(kPacket, sizeof kPacket - 1);
    StepTimer timer;
    try {
      TestClientDataSet(stream, timer);
    } catch (const platform::Exception& e) {
      platform::WriteLine(std::string(e.ClassName()) + ": " + e.what());
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // Reading ends only when every write end is closed, hence the close above. Draining the pipe
  // before waiting keeps the child from blocking on a full one.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> expected(kReport.begin(), kReport.begin() + 3);
  expected.push_back("FileCreateError: Cannot create file \"./tmp/tmp.cds\". Permission denied");
  EXPECT_EQ(Lines(out), expected);
  std::filesystem::permissions("tmp", std::filesystem::perms(0755));
}

TEST_F(DataSetRunTest, ABadPacketEndsTheRunBeforeItsFirstLine) {
  std::string error;
  EXPECT_EQ(Run("<DATAPACKET><METADATA>", &error), "");
  // Only the start of the message is compared, so text may follow the element name.
  EXPECT_EQ(error.rfind("DBClientError: Data packet: unclosed element <METADATA>", 0), 0u) << error;
}

}  // namespace
}  // namespace tolvane::driver
