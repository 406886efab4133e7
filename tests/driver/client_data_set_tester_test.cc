// The client dataset run of the report: its seven lines and two separators, the three
// files it leaves in ./tmp/, and how a failing save or a bad packet ends it.
#include "driver/client_data_set_tester.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/child_process.h"
#include "dataset/client_data_set.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "recording_console.h"

namespace TOLVANE_NAMESPACE::driver {
namespace {

// Heap blocks and counter readings in the order they happen, so that a test can see what
// lies inside a timed interval. Only blocks of at least min_block bytes are followed, and
// only while tracing is on; a freed block is marked by the packet text it still holds.
namespace trace {
enum class Kind { kReading, kAlloc, kFree };
enum class Holds { kOther, kPacketBytes, kWidePacket };
struct Event {
  Kind kind;
  uintptr_t block;  // an address only: the block is never read through the trace
  Holds holds;
};
constexpr size_t kPrefix = 16;
bool on = false;
size_t min_block = 0;  // at least kPrefix * sizeof(char16_t)
char byte_prefix[kPrefix];
char16_t wide_prefix[kPrefix];
Event events[512];
int count = 0;
bool overflow = false;

void Add(Kind kind, uintptr_t block, Holds holds = Holds::kOther) {
  if (count == static_cast<int>(std::size(events))) {
    overflow = true;
    return;
  }
  events[count++] = {kind, block, holds};
}
bool Followed(uintptr_t block) {
  for (int i = count - 1; i >= 0; --i) {
    if (events[i].block == block) return events[i].kind == Kind::kAlloc;
  }
  return false;
}
void* Allocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  if (on && size >= min_block) Add(Kind::kAlloc, reinterpret_cast<uintptr_t>(block));
  return block;
}
void Free(void* block) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  if (on && block && Followed(address)) {
    Holds holds = Holds::kOther;
    if (std::memcmp(block, byte_prefix, sizeof byte_prefix) == 0) holds = Holds::kPacketBytes;
    if (std::memcmp(block, wide_prefix, sizeof wide_prefix) == 0) holds = Holds::kWidePacket;
    Add(Kind::kFree, address, holds);
  }
  std::free(block);
}
}  // namespace trace

}  // namespace
}  // namespace tolvane::driver

void* operator new(size_t size) { return tolvane::driver::trace::Allocate(size); }
void* operator new[](size_t size) { return tolvane::driver::trace::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return tolvane::driver::trace::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept { tolvane::driver::trace::Free(block); }
void operator delete[](void* block) noexcept { tolvane::driver::trace::Free(block); }
void operator delete(void* block, size_t) noexcept { tolvane::driver::trace::Free(block); }
void operator delete[](void* block, size_t) noexcept { tolvane::driver::trace::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  tolvane::driver::trace::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  tolvane::driver::trace::Free(block);
}

namespace TOLVANE_NAMESPACE::driver {
namespace {

using tolvane::testing::ReadWholeFile;
using tolvane::testing::TempFolder;
using tolvane::testing::WriteWholeFile;

// Every reading is one tick of a millisecond counter, so each timed step shows 0.001.
class StepTimer : public Timer {
 public:
  int64_t GetFrequency() override { return 1000; }
  int64_t GetCounter() override { return ++counter_; }

 private:
  int64_t counter_ = 0;
};

const char kPacket[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
    "<METADATA><FIELDS>"
    "<FIELD attrname=\"id\" fieldtype=\"i4\" readonly=\"true\" SUBTYPE=\"Autoinc\"/>"
    "<FIELD attrname=\"name\" fieldtype=\"string\" WIDTH=\"255\"/>"
    "<FIELD attrname=\"LonLatArr\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
    "</FIELDS><PARAMS AUTOINCVALUE=\"3\"/></METADATA><ROWDATA>"
    "<ROW id=\"1\" name=\"Мост\" LonLatArr=\"AAAAAAAA8D8=\"/><ROW id=\"2\" name=\"b&amp;c\"/>"
    "</ROWDATA></DATAPACKET>";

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
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.Path());
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  std::string Run(const std::string& packet, std::string* error = nullptr) {
    StepTimer timer;
    return Run(packet, timer, error);
  }
  std::string Run(const std::string& packet, Timer& timer, std::string* error = nullptr) {
    platform::MemoryStream stream;
    stream.WriteBuffer(packet.data(), static_cast<int64_t>(packet.size()));
    stream.SetPosition(5);  // the run positions the stream itself
    testing::RecordingConsole console;
    try {
      TestClientDataSet(stream, timer, console);
    } catch (const platform::Exception& e) {
      if (error) *error = std::string(e.ClassName()) + ": " + e.what();
    }
    return console.text;
  }

  TempFolder folder_;
  std::filesystem::path old_dir_;
};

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
  EXPECT_EQ(cds.rfind("\x89TVDS", 0), 0u);
  EXPECT_NE(sml.find("name=\"&#1052;&#1086;&#1089;&#1090;\""), std::string::npos) << sml;
  EXPECT_NE(utf8.find("name=\"Мост\" LonLatArr=\"AAAAAAAA8D8=\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("name=\"b&amp;c\""), std::string::npos);

  // A second run replaces the files with the same content.
  WriteWholeFile("tmp/tmp.sml", "stale");
  EXPECT_EQ(Lines(Run(kPacket)), kReport);
  EXPECT_EQ(ReadWholeFile("tmp/tmp.sml"), sml);
  EXPECT_EQ(ReadWholeFile("tmp/tmp.cds"), cds);
}

// Counts like StepTimer and leaves each reading in the heap trace.
class TracingTimer : public StepTimer {
 public:
  int64_t GetCounter() override {
    trace::Add(trace::Kind::kReading, 0);
    return StepTimer::GetCounter();
  }
};

// The SetXML line's first interval reads the bytes, its second widens them and assigns
// them; freeing the widened copy comes after the closing reading, and both copies are gone
// before the stream load starts.
TEST_F(DataSetRunTest, TheSetXMLIntervalsHoldTheirStepsAndNoFree) {
  const std::string packet = kPacket;
  trace::min_block = packet.size();
  for (size_t i = 0; i < trace::kPrefix; ++i) {
    trace::byte_prefix[i] = packet[i];
    trace::wide_prefix[i] = static_cast<char16_t>(packet[i]);
  }
  trace::count = 0;
  trace::overflow = false;
  TracingTimer timer;
  trace::on = true;
  const std::string out = Run(packet, timer);
  trace::on = false;
  ASSERT_FALSE(trace::overflow);
  ASSERT_EQ(Lines(out), kReport);

  std::vector<int> readings;
  for (int i = 0; i < trace::count; ++i) {
    if (trace::events[i].kind == trace::Kind::kReading) readings.push_back(i);
  }
  ASSERT_GE(readings.size(), 5u);
  const int read_start = readings[0], read_end = readings[1];
  const int assign_start = readings[2], assign_end = readings[3], load_start = readings[4];

  // Where the copies of the packet were allocated and freed, as event positions: the bytes
  // are the block that the read interval allocated, the wide copy any block freed with the
  // widened text in it.
  struct Copy {
    int allocated = -1, freed = -1;
  } bytes, wide;
  for (int i = 0; i < trace::count; ++i) {
    const trace::Event& e = trace::events[i];
    if (e.kind != trace::Kind::kFree || e.holds == trace::Holds::kOther) continue;
    int allocated = i - 1;
    while (trace::events[allocated].block != e.block) --allocated;
    if (e.holds == trace::Holds::kWidePacket) {
      EXPECT_EQ(wide.freed, -1) << "the packet is widened once";
      wide = {allocated, i};
    } else if (allocated > read_start && allocated < read_end) {
      bytes = {allocated, i};
    }
  }
  ASSERT_NE(bytes.freed, -1) << "no block allocated while reading was freed with the bytes";
  EXPECT_GT(bytes.freed, assign_end);
  EXPECT_LT(bytes.freed, load_start) << "the bytes are released before the stream load";
#ifdef TOLVANE_8BIT
  // The bytes go to the dataset as they are: nothing is widened.
  EXPECT_EQ(wide.freed, -1);
  (void)assign_start;
#else
  ASSERT_NE(wide.freed, -1) << "no freed block held the widened packet";
  EXPECT_GT(wide.allocated, assign_start) << "the widening is part of the interval";
  EXPECT_LT(wide.allocated, assign_end);
  EXPECT_GT(wide.freed, assign_end) << "freeing the wide copy is inside the interval";
  EXPECT_LT(wide.freed, load_start) << "the wide copy is released with the bytes";
#endif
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
  std::filesystem::permissions("tmp", std::filesystem::perms(0555));
  std::filesystem::permissions(folder_.Path(), std::filesystem::perms(0755));
  // The run goes in a child, which gives up root first: root is not stopped by modes.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string error;
    platform::MemoryStream stream;
    stream.WriteBuffer(kPacket, sizeof kPacket - 1);
    StepTimer timer;
    try {
      TestClientDataSet(stream, timer, ProcessConsole());
    } catch (const platform::Exception& e) {
      platform::WriteLine(std::string(e.ClassName()) + ": " + e.what());
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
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
  EXPECT_EQ(error.rfind("DBClientError: Data packet: unclosed element <METADATA>", 0), 0u) << error;
}

}  // namespace
}  // namespace tolvane::driver
