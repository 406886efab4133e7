// tolvane-genmarks as a child process: its arguments, exit codes, the refusal to
// overwrite, progress, and that it writes exactly what the library generates.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "genmarks/marks_generator.h"

namespace tolvane::genmarks {
namespace {

using tolvane::testing::ChildResult;
using tolvane::testing::ReadWholeFile;
using tolvane::testing::RunChild;
using tolvane::testing::TempFolder;
using tolvane::testing::WriteWholeFile;

const std::string kProgram = std::string(TOLVANE_BIN_DIR) + "/tolvane-genmarks";

// Takes the arguments by value so that the program path can go in front; callers list only what
// follows it. The child is started with the test's own folder, which is why relative names such as
// a.sml are later read back from there.
ChildResult RunGenmarks(const TempFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  return RunChild(args, folder.Path());
}

// Names come in the order readdir gives them, unsorted, so compare the result only with lists of
// zero or one name. A folder that cannot be opened also gives an empty list.
std::vector<std::string> FilesIn(const TempFolder& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.Path().c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Hidden files stay in the list; a leftover temporary file must show here even when its name
      // starts with a dot.
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// The digits of the "rows too large" case exceed the largest int64_t, 9223372036854775807, so the
// number must be refused, not wrapped or clamped. "--output=" has a value that is empty, unlike a
// bare "--output", and both have to be refused.
TEST(GenmarksCliTest, BadArgumentsGiveUsageAndExitCode2) {
  struct Case {
    const char* desc;
    std::vector<std::string> args;
  } cases[] = {
      {"rows without value", {"--rows"}},
      {"rows not a number", {"--rows", "many"}},
      {"rows negative", {"--rows", "-3"}},
      {"rows with trailing text", {"--rows", "12k"}},
      {"rows too large", {"--rows", "99999999999999999999999"}},
      {"seed without value", {"--seed"}},
      {"seed negative", {"--seed", "-1"}},
      {"output without value", {"--output"}},
      {"output empty", {"--output="}},
      {"unknown option", {"--bogus"}},
      {"positional argument", {"marks.sml"}},
      {"force with a value", {"--force=yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // A fresh folder for each case, so that a file written by one case cannot be blamed on the
    // next.
    TempFolder folder;
    const ChildResult result = RunGenmarks(folder, c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("usage: tolvane-genmarks [--rows N]"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(FilesIn(folder).empty()) << "nothing may be written";
  }
}

// Help that was asked for is a normal result: standard output and exit code 0, where bad arguments
// put the usage on standard error with code 2.
TEST(GenmarksCliTest, HelpGoesToStandardOutput) {
  TempFolder folder;
  const ChildResult result = RunGenmarks(folder, {"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("usage: tolvane-genmarks"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST(GenmarksCliTest, WritesWhatTheLibraryGenerates) {
  TempFolder folder;
  // Both spellings of an option, value as the next argument and value after "=", must give the
  // same bytes. The two output names differ because the second run would otherwise meet the
  // refusal to overwrite.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--rows", "200", "--seed", "9", "--output", "a.sml"},
        std::vector<std::string>{"--rows=200", "--seed=9", "--output=b.sml"}}) {
    const ChildResult result = RunGenmarks(folder, args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no progress for a small file";
  }
  const std::string expected = GenerateMarks({200, 9});
  EXPECT_EQ(ReadWholeFile(folder.File("a.sml")), expected);
  EXPECT_EQ(ReadWholeFile(folder.File("b.sml")), expected);
}

TEST(GenmarksCliTest, DefaultsToMarksSmlInTheWorkingFolder) {
  TempFolder folder;
  const ChildResult result = RunGenmarks(folder, {"--rows", "20"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadWholeFile(folder.File("marks.sml")), GenerateMarks({20, kDefaultSeed}));
}

TEST(GenmarksCliTest, RefusesToOverwriteWithoutForce) {
  TempFolder folder;
  // The old content is not a marks file, so even a partial overwrite would change what is read
  // back.
  WriteWholeFile(folder.File("marks.sml"), "precious");
  const ChildResult refused = RunGenmarks(folder, {"--rows", "10"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadWholeFile(folder.File("marks.sml")), "precious");
  // The whole listing is compared, so a second entry beside marks.sml fails the test.
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"marks.sml"}) << "no temporary file left";

  // Runs in the same folder with the old file still there, so --force is the only thing that
  // differs from the refused run.
  const ChildResult forced = RunGenmarks(folder, {"--rows", "10", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(ReadWholeFile(folder.File("marks.sml")), GenerateMarks({10, kDefaultSeed}));
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"marks.sml"});
}

TEST(GenmarksCliTest, UnwritableTargetFailsWithReason) {
  TempFolder folder;
  const ChildResult result =
      RunGenmarks(folder, {"--rows", "10", "--output", "missing/dir/marks.sml"});
  EXPECT_EQ(result.exit_code, 1);
  // The message needs both parts: the program's own words for what failed and the system's text
  // for why.
  EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
}

// A big file shows its progress on a terminal, redrawn on one line; into a file (a log, a
// pipe) only the final line is written.
TEST(GenmarksCliTest, ShowsProgressForABigFileOnATerminalOnly) {
  // 6 MiB is 6291456 bytes. The row count is derived from the size, so the file stays big enough
  // for progress if rows get longer or shorter.
  const int64_t rows = RowsForSize(int64_t{6} << 20);
  const std::string final_line = "wrote marks.sml: " + std::to_string(rows) + " rows";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "standard error on a terminal" : "standard error into a file");
    TempFolder folder;
    tolvane::testing::ChildLimits limits;
    limits.error_terminal = terminal;
    const ChildResult result =
        tolvane::testing::RunChild({kProgram, "--rows", std::to_string(rows)}, folder.Path(),
                                   limits);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find(final_line), std::string::npos) << result.err;
    if (terminal) {
      // The carriage return moves the cursor back to the start of the line, so each report covers
      // the one before it. The last report has to reach 100%.
      EXPECT_NE(result.err.find("\rwriting marks.sml: 100% ("), std::string::npos) << result.err;
    } else {
      // The final line says "wrote", so searching for "writing" finds progress reports only.
      EXPECT_EQ(result.err.find("writing"), std::string::npos) << result.err;
      // rfind with position 0 can match only at the very start, which makes this a starts-with
      // test. Together with the single newline below it leaves room for just the one line.
      EXPECT_EQ(result.err.rfind(final_line, 0), 0u) << "only the final line: " << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  }
}

// A file-size limit (`ulimit -f`) and a closed pipe are write errors with the system's
// reason, not signals; the file being written is not left behind.
TEST(GenmarksCliTest, WritesThatFailEndWithTheReason) {
  using tolvane::testing::ChildLimits;
  using tolvane::testing::ChildOutput;
  // At roughly 1345 bytes a row, 3000 rows come to about 4 MB, far above the limit of 65536, so
  // the write fails partway through the file. The help case writes to standard output alone, where
  // the closed pipe is met.
  const struct {
    const char* desc;
    std::vector<std::string> args;
    ChildLimits limits;
    const char* reason;
  } kCases[] = {
      {"file-size limit", {"--rows", "3000", "--output", "m.sml"}, {ChildOutput::kFile, 65536},
       "File too large"},
      {"closed pipe, help", {"--help"}, {ChildOutput::kClosedPipe}, "Broken pipe"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    TempFolder folder;
    std::vector<std::string> args = c.args;
    // RunGenmarks has no parameter for limits, so the program path is put in front here.
    args.insert(args.begin(), kProgram);
    const ChildResult result = RunChild(args, folder.Path(), c.limits);
    // By default SIGXFSZ and SIGPIPE would end the process; a signal of 0 with exit code 1 shows
    // that the program saw the failed write and ended by itself.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{}) << "a partial file was left";
  }
}

}  // namespace
}  // namespace tolvane::genmarks
