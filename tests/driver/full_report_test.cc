// Both programs end to end on a generated marks file: the twenty lines of the report,
// line by line, and the three files the dataset run leaves in ./tmp/ (which load back to
// the packet's rows in either program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/child_process.h"

namespace {

using tolvane::testing::ChildResult;
using tolvane::testing::ReadWholeFile;
using tolvane::testing::RunChild;
using tolvane::testing::TempFolder;

// Runs the built programs as child processes and checks what a user would see. The first test
// makes a marks file with the generator, runs one program in the same folder, matches its output
// line by line against regular expressions, then reads the saved files from ./tmp/. The second
// runs tolvane where its engine can't be found and checks that the report stops with an error
// line. The generator must run first, since the program reads marks.sml from its working folder.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char kTime[] = "([0-9]+\\.[0-9]{8})";

// Escapes just the dots, so a label may hold no other regex character. ./tmp/tmp.cds becomes
// \./tmp/tmp\.cds before the time pattern is appended.
std::string Timed(const std::string& text) {
  return std::regex_replace(text, std::regex("[.]"), "\\.") + ": " + kTime + " sec\\.";
}

class FullReportTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FullReportTest, PrintsTheTwentyLinesAndLeavesTheThreeFiles) {
  TempFolder folder;
  const std::string bin = TOLVANE_BIN_DIR;
  ChildResult made = RunChild({bin + "/tolvane-genmarks", "--rows", "300", "--seed", "11",
                               "--output", folder.File("marks.sml")},
                              folder.Path());
  ASSERT_EQ(made.exit_code, 0) << made.err;

  ChildResult run = RunChild({bin + "/" + GetParam()}, folder.Path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  const std::vector<std::string> expected = {
      "File \"marks\\.sml\" loaded to memory at " + std::string(kTime) + " sec\\.",
      "",
      Timed("Compact in SAX mode"),
      Timed("Compact in DOM mode"),
      "",
      Timed("Tokenizer in SAX mode"),
      Timed("Tokenizer in DOM mode"),
      "",
      "DataSet SetXML: " + std::string(kTime) + " sec\\. \\(" + kTime + " \\+ " + kTime + "\\)",
      Timed("DataSet LoadFromStream"),
      "",
      Timed("DataSet SaveToFile ./tmp/tmp.cds"),
      Timed("DataSet SaveToFile ./tmp/tmp.sml"),
      Timed("DataSet SaveToFile ./tmp/tmp.utf8.sml"),
      "",
      Timed("DataSet LoadFromFile ./tmp/tmp.cds"),
      "",
      Timed("CompactXmlToDataSet in SAX mode"),
      "",
      "Finished\\. Press ENTER to exit\\.\\.\\.",
  };
  // Stops here on a wrong count, because the loop indexes lines by the positions in expected.
  ASSERT_EQ(lines.size(), expected.size()) << run.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  }

  // The first dataset line's total is the sum of its two parts, up to the last decimal.
  std::smatch m;
  // Index 8 is the SetXML line. kTime carries its own parentheses, so the three times in this
  // pattern are captures 1 to 3.
  ASSERT_TRUE(std::regex_match(lines[8], m, std::regex(expected[8])));
  const double total = std::stod(m[1]), read = std::stod(m[2]), assign = std::stod(m[3]);
  // Each printed time is rounded to eight decimals and may be off by 0.5e-8; three of them add up
  // to 1.5e-8.
  EXPECT_NEAR(total, read + assign, 1.5e-8);

  // The three files: binary, ASCII XML and UTF-8 XML of the same 300 rows.
  const std::string cds = ReadWholeFile(folder.File("tmp/tmp.cds"));
  const std::string sml = ReadWholeFile(folder.File("tmp/tmp.sml"));
  const std::string utf8 = ReadWholeFile(folder.File("tmp/tmp.utf8.sml"));
  EXPECT_EQ(cds.rfind("\x89TVDS", 0), 0u);
  for (char c : sml) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "non-ASCII in tmp.sml";
  size_t rows = 0;
  // The space after ROW keeps the ROWDATA tag out of the count.
  for (size_t at = utf8.find("<ROW "); at != std::string::npos; at = utf8.find("<ROW ", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 300u);
}

TEST(FullReportTest, AMissingEngineIsReportedAfterTheLinesBeforeIt) {
  // tolvane alone in a folder: the engine is neither beside it nor on the search path.
  TempFolder folder;
  const std::string bin = TOLVANE_BIN_DIR;
  ChildResult made = RunChild({bin + "/tolvane-genmarks", "--rows", "20", "--output",
                               folder.File("marks.sml")},
                              folder.Path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Only the program file is copied, and it is started from the copy, so whatever sits next to it
  // in the build folder stays behind.
  ASSERT_EQ(std::system(("cp '" + bin + "/tolvane' '" + folder.Path() + "/'").c_str()), 0);
  ChildResult run = RunChild({folder.File("tolvane")}, folder.Path());
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = Lines(run.out);
  // Eight lines come from the load, Compact and Tokenizer groups with their blank lines; the ninth
  // is the error, with no prompt after it.
  ASSERT_EQ(lines.size(), 9u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(Timed("Tokenizer in DOM mode"))));
  EXPECT_EQ(lines[7], "");
  // Compares only the start, as the rest of the message is free to vary.
  EXPECT_EQ(lines[8].rfind("EngineLoadError: Cannot load the dataset engine: Cannot load library "
                           "\"libtolvane_dsengine.so\". ",
                           0),
            0u)
      << lines[8];
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, FullReportTest, ::testing::Values("tolvane", "tolvane-static"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // name is a std::string, so this compares text; comparing info.param
                           // itself would compare addresses.
                           return name == "tolvane" ? std::string("Shared") : std::string("Static");
                         });

}  // namespace
