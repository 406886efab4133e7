// The programs' command line: --help and --version answer without running the report,
// and any other argument is refused with the usage instead of starting a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tools/child_process.h"
#include "tolvane/version.h"

namespace tolvane::testing {
namespace {

TEST(CommandLine, HelpVersionAndRefusedArguments) {
  struct {
    std::vector<std::string> args;
    int exit_code;
    const char* out_starts;  // "" when nothing may be printed
    const char* err_starts;
  } const kCases[] = {
      {{"--help"}, 0, "Usage: PROGRAM [--help | --version]\n", ""},
      {{"--version"}, 0, "PROGRAM " TOLVANE_VERSION "\n", ""},
      {{"--frobnicate"}, 2, "", "PROGRAM: unexpected argument --frobnicate\nUsage: PROGRAM "},
      {{"marks.sml"}, 2, "", "PROGRAM: unexpected argument marks.sml\nUsage: PROGRAM "},
      {{"--help", "--version"}, 2, "", "PROGRAM: unexpected argument --help\nUsage: PROGRAM "},
  };
  auto fill = [](std::string text, const std::string& program) {
    for (size_t at; (at = text.find("PROGRAM")) != std::string::npos;) {
      text.replace(at, 7, program);
    }
    return text;
  };
  for (const std::string program : {"tolvane", "tolvane-static"}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(program + " " + c.args[0]);
      TempFolder folder;
      std::vector<std::string> argv{std::string(TOLVANE_BIN_DIR) + "/" + program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const ChildResult result = RunChild(argv, folder.Path());
      EXPECT_EQ(result.exit_code, c.exit_code);
      const std::string out = fill(c.out_starts, program), err = fill(c.err_starts, program);
      EXPECT_EQ(result.out.substr(0, out.size()), out);
      if (out.empty()) {
        EXPECT_EQ(result.out, "");
      }
      EXPECT_EQ(result.err.substr(0, err.size()), err);
      if (err.empty()) {
        EXPECT_EQ(result.err, "");
      }
      // No report ran: it would have made the dataset folder.
      EXPECT_NE(::access(folder.File("tmp").c_str(), F_OK), 0);
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
