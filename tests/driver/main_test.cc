// tolvane and tolvane-static end to end, as child processes in a folder of their own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts the real programs with fork and exec in a folder made for the test, and checks their
// output, exit status and behaviour at the ENTER prompt. Start builds the pipes and hands our ends
// back in a Child, ReadUntil drains one of them, and Wait closes them and collects the exit
// status. Reading comes before Wait, since a child with a full pipe would block and not end.
// Output picks what the child finds as standard output, from a normal pipe to three ways of
// failing.
enum class Output { kPipe, kClosed, kFull, kPipeClosedByReader };

// A value of -1 means there is no end for us to use, and Wait skips it. Wait closes the others
// without resetting them, so pass a Child to it once.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // our end of the child's standard input, or -1
  int stdout_fd = -1;  // our end of the child's standard output, or -1
  int stderr_fd = -1;
};

// Starts the program in folder. stdin is a pipe we write to (keep_input) or /dev/null.
Child Start(const std::string& program, const fs::path& folder, bool keep_input, Output output) {
  int in[2], out[2], err[2];
  // Close-on-exec drops the originals when the program starts; only the dup2 copies on 0, 1 and 2
  // stay. Without it the child would hold the write end of its own stdin and never see end of
  // input.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // With no reader left before the child even starts, its first write meets a broken pipe.
  if (output == Output::kPipeClosedByReader) ::close(out[0]);
  Child child;
  child.pid = ::fork();
  // Between fork and exec the child leaves with _exit, which skips the exit handlers and buffered
  // output copied from the test process. Codes 120 and 121 show up as a failed check for exit
  // status 0.
  if (child.pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    if (keep_input) {
      ::dup2(in[0], STDIN_FILENO);
    } else {
      // Reading /dev/null gives end of input at once, so the program doesn't wait at the prompt.
      int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, STDIN_FILENO);
    }
    switch (output) {
      case Output::kPipe:
      case Output::kPipeClosedByReader:
        ::dup2(out[1], STDOUT_FILENO);
        break;
      case Output::kClosed:
        ::close(STDOUT_FILENO);
        break;
      // /dev/full opens normally but fails each write as if the disk were full.
      case Output::kFull:
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
    }
    ::dup2(err[1], STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (keep_input) {
    child.stdin_fd = in[1];
  } else {
    ::close(in[1]);
  }
  // Our copies of the write ends are closed by now; if one stayed open, ReadUntil would not reach
  // end of output.
  if (output != Output::kPipeClosedByReader) child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

// Reads fd until end of output or until the text so far ends with stop; fails the test
// after a generous time limit instead of hanging.
std::string ReadUntil(int fd, const std::string& stop = {}) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each read, so a child that waits for ENTER after the stop text doesn't hold
    // us here. Comparing the end of the whole text also finds a stop split over two reads.
    if (!stop.empty() && text.size() >= stop.size() &&
        text.compare(text.size() - stop.size(), stop.size(), stop) == 0) {
      return text;
    }
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second at a time, so the deadline is checked again even when the child is
    // silent.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
  ADD_FAILURE() << "the program did not finish its output in time";
  return text;
}

// Waits for the child; returns its exit status as waitpid reports it.
int Wait(Child& child) {
  // Closing stdin ends the input of a child still waiting for ENTER, which lets it finish.
  if (child.stdin_fd >= 0) ::close(child.stdin_fd);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // With WNOHANG, 0 means still running. Past the deadline the child is killed, and the status
  // then reports a signal, so the callers' WIFEXITED checks fail.
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    ::usleep(10'000);
  }
  if (child.stdout_fd >= 0) ::close(child.stdout_fd);
  if (child.stderr_fd >= 0) ::close(child.stderr_fd);
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProgramTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    program_ = std::string(TOLVANE_BIN_DIR) + "/" + GetParam();
    ASSERT_TRUE(fs::exists(program_)) << program_;
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised name such as WaitsForEnterAfterThePrompt/tolvane holds a slash, which would
    // name a nested folder.
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ =
        fs::temp_directory_path() / ("tolvane-program-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // A small marks.sml from the generator, so the runs read the format they read in use.
  void WriteMarks() {
    const std::string command = std::string("'") + TOLVANE_BIN_DIR +
                                "/tolvane-genmarks' --rows 40 --seed 3 --output '" +
                                (folder_ / "marks.sml").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string program_;
  fs::path folder_;
};

constexpr const char* kPrompt = "Finished. Press ENTER to exit...";

TEST_P(ProgramTest, ReportHasTheLoadLineTimedRunsAndThePrompt) {
  ASSERT_NO_FATAL_FAILURE(WriteMarks());
  Child child = Start(program_, folder_, false, Output::kPipe);
  const std::string output = ReadUntil(child.stdout_fd);
  const int status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  const std::vector<std::string> lines = Lines(output);
  ASSERT_GE(lines.size(), 3u) << output;
  const std::regex load(R"(File "marks\.sml" loaded to memory at [0-9]+\.[0-9]{8} sec\.)");
  EXPECT_TRUE(std::regex_match(lines[0], load)) << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines.back(), kPrompt);
  // Whatever runs exist print timing lines or the empty lines that separate the groups.
  const std::regex timed(
      R"([A-Za-z][A-Za-z0-9 ./]*: [0-9]+\.[0-9]{8} sec\.( \([0-9]+\.[0-9]{8} \+ [0-9]+\.[0-9]{8}\))?)");
  // Skips the load line, the blank line after it and the prompt. An error line would fail here,
  // since the pattern wants digits after the colon.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].empty() || std::regex_match(lines[i], timed));
  }
}

TEST_P(ProgramTest, UnreadableMarksFileIsOneErrorLine) {
  struct Case {
    const char* desc;
    bool make_folder;
    const char* output;
  } const kCases[] = {
      {"missing", false,
       "FileOpenError: Cannot open file \"marks.sml\". No such file or directory\n"},
      {"a folder of that name", true,
       "FileOpenError: Cannot open file \"marks.sml\". Is a directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    fs::remove_all(folder_ / "marks.sml");
    if (c.make_folder) fs::create_directory(folder_ / "marks.sml");
    Child child = Start(program_, folder_, false, Output::kPipe);
    const std::string output = ReadUntil(child.stdout_fd);
    const int status = Wait(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, c.output);
  }
}

TEST_P(ProgramTest, WaitsForEnterAfterThePrompt) {
  WriteMarks();
  Child child = Start(program_, folder_, true, Output::kPipe);
  const std::string output = ReadUntil(child.stdout_fd, std::string(kPrompt) + "\n");
  ASSERT_TRUE(output.ends_with(kPrompt + std::string("\n"))) << output;
  ::usleep(100'000);
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "ended without waiting for ENTER";
  ASSERT_EQ(::write(child.stdin_fd, "\n", 1), 1);
  status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(ProgramTest, ErrorLineAlsoWaitsForEnter) {
  Child child = Start(program_, folder_, true, Output::kPipe);
  // No marks.sml was written, so the message ends in "No such file or directory"; ReadUntil stops
  // there because the program keeps its output open while it waits.
  const std::string output = ReadUntil(child.stdout_fd, "directory\n");
  EXPECT_TRUE(output.starts_with("FileOpenError: ")) << output;
  ::usleep(100'000);
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "ended without waiting for ENTER";
  // End of input instead of a line: the read returns at once.
  status = Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(ProgramTest, BrokenStandardOutputNeverCrashes) {
  WriteMarks();
  for (Output output : {Output::kClosed, Output::kFull, Output::kPipeClosedByReader}) {
    SCOPED_TRACE(static_cast<int>(output));
    Child child = Start(program_, folder_, false, output);
    const std::string errors = ReadUntil(child.stderr_fd);
    const int status = Wait(child);
    // A write to a pipe without a reader raises SIGPIPE, which kills a process by default, so a
    // normal exit shows that the program survived it.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failed write is reported where it can still be seen.
    EXPECT_THAT(errors, ::testing::StartsWith("InOutError: I/O error: "));
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, ProgramTest, ::testing::Values("tolvane", "tolvane-static"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // tolvane-static becomes tolvane_static.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
