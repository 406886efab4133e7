/*
 * Checks the counting and the baseline text by exact strings, so a change of wording or row order
 * fails here. The first test follows four results into the table, the second takes counts through
 * text and back before comparing them, and the third feeds in malformed lines.
 */
#include "conformance/report.h"

#include <gtest/gtest.h>

namespace tolvane::conformance {
namespace {

TEST(Report, TalliesRowsAndTable) {
  ReaderTally tally;
  tally.Add(Category::kValid, true, true);
  tally.Add(Category::kValid, false, false);
  tally.Add(Category::kNotWf, false, true);
  tally.Add(Category::kInvalid, true, false);
  EXPECT_EQ(tally.Row(Category::kValid).tests, 2);
  EXPECT_EQ(tally.Row(Category::kValid).passed, 1);
  // The output row takes the first and fourth tests, which are also in the valid and invalid rows;
  // hence 2 + 2 + 1 + 1 does not give the total of 4.
  EXPECT_EQ(tally.Row(Category::kOutput).tests, 2);
  EXPECT_EQ(tally.Row(Category::kOutput).passed, 1);
  EXPECT_EQ(tally.Row(Category::kAll).tests, 4);
  EXPECT_EQ(tally.Row(Category::kAll).passed, 2);
  // No error row appears, because no test of that type was added.
  EXPECT_EQ(FormatTable(tally),
            "| category | tests | passed | failed |\n"
            "|---|---:|---:|---:|\n"
            "| valid | 2 | 1 | 1 |\n"
            "| invalid | 1 | 0 | 1 |\n"
            "| not-wf | 1 | 1 | 0 |\n"
            "| with canonical output | 2 | 1 | 1 |\n"
            "| **all** | 4 | 2 | 2 |\n");
}

TEST(Report, BaselineRoundTripAndRegressions) {
  std::map<std::string, ReaderTally> tallies;
  tallies["sax"].Add(Category::kValid, false, true);
  tallies["sax"].Add(Category::kNotWf, false, false);
  const std::string text = FormatBaseline(tallies);
  EXPECT_EQ(text, "sax valid 1\nsax not-wf 0\nsax all 1\n");
  // Adds a comment, a blank line and a CRLF ending around the generated text.
  const Baseline parsed = ParseBaseline("# comment\n\n" + text + "pdom all 7\r\n");
  EXPECT_EQ(parsed.at("sax").at(Category::kAll), 1);
  EXPECT_EQ(parsed.at("pdom").at(Category::kAll), 7);
  EXPECT_TRUE(BelowBaseline(parsed, tallies).empty());  // pdom was not run

  const Baseline higher = ParseBaseline("sax valid 2\nsax all 1\n");
  const std::vector<std::string> below = BelowBaseline(higher, tallies);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0], "sax valid: 1 passed, the baseline asks for 2");
}

TEST(Report, BaselineSyntaxErrors) {
  // In turn: a missing count, an unknown category, a negative count, trailing text and a fourth
  // word.
  for (const char* line :
       {"sax all", "sax everything 3", "sax all -1", "sax all 3x", "sax all 3 4"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(ParseBaseline(line), BaselineError);
  }
}

}  // namespace
}  // namespace tolvane::conformance
