/*
 * Counts test results per category, prints them as a table and compares them with a stored text
 * baseline. Add fills the counts, and FormatTable, FormatBaseline and BelowBaseline only read
 * them. FormatBaseline writes the line format that ParseBaseline reads, so the two must change
 * together. The name table at the top ties them: its position turns a category into its word and
 * back.
 */
#include "conformance/report.h"

#include <charconv>
#include <sstream>

#include "platform/format.h"

namespace tolvane::conformance {

namespace {

// The order must be that of Category, since the index is cast both ways. A category added without
// a name here would leave a null pointer that CategoryFromName then compares with a string.
constexpr const char* kCategoryNames[kCategoryCount] = {"valid", "invalid", "not-wf",
                                                        "error", "output",  "all"};

}  // namespace

const char* CategoryName(Category category) { return kCategoryNames[static_cast<int>(category)]; }

// Matching is exact, including case. On false, category is left untouched.
bool CategoryFromName(const std::string& name, Category& category) {
  for (int i = 0; i < kCategoryCount; ++i) {
    if (name == kCategoryNames[i]) {
      category = static_cast<Category>(i);
      return true;
    }
  }
  return false;
}

bool CategoryOfType(const std::string& type, Category& category) {
  if (!CategoryFromName(type, category)) return false;
  // "output" and "all" are words of the baseline and table, not types of a test. For them category
  // has already been set, so use it only when the result is true.
  return category != Category::kOutput && category != Category::kAll;
}

// Expects one of the four types CategoryOfType accepts; kAll would be counted twice by the loop.
// Add(kValid, true, true) raises the valid, all and output rows by one each, so the output row
// overlaps the others and is no part of their sum.
void ReaderTally::Add(Category type_category, bool has_output, bool passed) {
  const int value = passed ? 1 : 0;
  for (Category row : {type_category, Category::kAll}) {
    rows_[static_cast<int>(row)].tests += 1;
    rows_[static_cast<int>(row)].passed += value;
  }
  if (has_output) {
    rows_[static_cast<int>(Category::kOutput)].tests += 1;
    rows_[static_cast<int>(Category::kOutput)].passed += value;
  }
}

std::string FormatTable(const ReaderTally& tally) {
  std::string table =
      "| category | tests | passed | failed |\n"
      "|---|---:|---:|---:|\n";
  for (int i = 0; i < kCategoryCount; ++i) {
    const Category category = static_cast<Category>(i);
    const Tally& row = tally.Row(category);
    // The total row is printed even at zero, so the table has at least one row.
    if (row.tests == 0 && category != Category::kAll) continue;
    std::string name = CategoryName(category);
    if (category == Category::kOutput) name = "with canonical output";
    if (category == Category::kAll) name = "**all**";
    table += platform::Format("| %s | %d | %d | %d |\n", name, row.tests, row.passed,
                              row.tests - row.passed);
  }
  return table;
}

Baseline ParseBaseline(const std::string& text) {
  Baseline baseline;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines are counted too, so an error names the line as an editor shows it.
    ++number;
    // Done before the blank check, or an empty line ending in CRLF would be taken for an entry.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::string reader, category_name, count_text, extra;
    fields >> reader >> category_name >> count_text;
    Category category;
    int count = -1;
    const auto parsed =
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    // from_chars stops at the first character that is no digit, so "3x" is caught by the end
    // pointer; it accepts a minus sign, hence the range check. An overflowing number sets ec.
    // Category is read below only because a failed lookup throws here.
    if (count_text.empty() || parsed.ec != std::errc() ||
        parsed.ptr != count_text.data() + count_text.size() || count < 0 ||
        !CategoryFromName(category_name, category) || (fields >> extra)) {
      throw BaselineError(platform::Format(
          "baseline line %d: expected \"READER CATEGORY PASSED\", got \"%s\"", number, line));
    }
    // A repeated reader and category replaces the earlier count.
    baseline[reader][category] = count;
  }
  return baseline;
}

std::string FormatBaseline(const std::map<std::string, ReaderTally>& tallies) {
  std::string text;
  for (const auto& [reader, tally] : tallies) {
    for (int i = 0; i < kCategoryCount; ++i) {
      const Category category = static_cast<Category>(i);
      // A category with tests but no passes is still written, with 0. Reader names must be single
      // words, as ParseBaseline splits at white space.
      if (tally.Row(category).tests == 0) continue;
      text += platform::Format("%s %s %d\n", reader, CategoryName(category),
                               tally.Row(category).passed);
    }
  }
  return text;
}

std::vector<std::string> BelowBaseline(const Baseline& baseline,
                                       const std::map<std::string, ReaderTally>& tallies) {
  std::vector<std::string> lines;
  for (const auto& [reader, least] : baseline) {
    const auto found = tallies.find(reader);
    if (found == tallies.end()) continue;
    for (const auto& [category, count] : least) {
      // A category with no tests in this run has 0 passed, so it is reported if the baseline asks
      // for more.
      const int passed = found->second.Row(category).passed;
      if (passed < count) {
        lines.push_back(platform::Format("%s %s: %d passed, the baseline asks for %d", reader,
                                         CategoryName(category), passed, count));
      }
    }
  }
  return lines;
}

}  // namespace tolvane::conformance
