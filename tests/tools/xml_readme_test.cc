// The tolvane-xml examples of README.md run as written: the shell block of the section is
// run with the command from this build, and its output must be the "# " lines under the
// commands, so that the README cannot drift from the program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "child_process.h"

namespace tolvane::testing {
namespace {

TEST(XmlReadme, ExamplesPrintWhatTheReadmeShows) {
  const std::string readme = ReadWholeFile(TOLVANE_README);
  const size_t section = readme.find("\n## tolvane-xml\n");
  ASSERT_NE(section, std::string::npos);
  const size_t open = readme.find("```sh\n", section);
  ASSERT_NE(open, std::string::npos);
  const size_t close = readme.find("\n```", open + 6);
  ASSERT_NE(close, std::string::npos);

  TempFolder folder;
  std::istringstream lines(readme.substr(open + 6, close - open - 6));
  std::string script = "exec 2>&1\n", expected, line;
  while (std::getline(lines, line)) {
    if (line.rfind("# ", 0) == 0) {
      expected += line.substr(2) + "\n";
    } else if (line.rfind("X=", 0) == 0) {
      script += "X='" + std::string(TOLVANE_BIN_DIR) + "/tolvane-xml'\n";
    } else if (line.rfind("cd \"$(mktemp -d)\"", 0) == 0) {
      // The test's own folder stands in for the temporary one (and is removed after).
      script += "cd '" + folder.Path() + "'\n";
    } else {
      script += line + "\n";
    }
  }
  WriteWholeFile(folder.File("readme.sh"), script);
  const ChildResult result = RunChild({"/bin/sh", folder.File("readme.sh")}, folder.Path());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, expected);
}

}  // namespace
}  // namespace tolvane::testing
