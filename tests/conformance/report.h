// Counting the results of one reader by category, the tables printed from the counts,
// and the baseline: the least number of passed tests per reader and category that a run
// must reach (kept in the project, raised as the readers improve).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace tolvane::conformance {

// Rows of a reader's table. kOutput counts the tests that have a canonical form to match
// (they are also counted in their own type's row); kAll counts every test once.
enum class Category { kValid, kInvalid, kNotWf, kError, kOutput, kAll };
inline constexpr int kCategoryCount = 6;

const char* CategoryName(Category category);
// The category of a TEST's TYPE; false for an unknown type.
bool CategoryOfType(const std::string& type, Category& category);
bool CategoryFromName(const std::string& name, Category& category);

struct Tally {
  int tests = 0;
  int passed = 0;
};

class ReaderTally {
 public:
  // Counts one test of that type, with or without a canonical form to match.
  void Add(Category type_category, bool has_output, bool passed);
  const Tally& Row(Category category) const { return rows_[static_cast<int>(category)]; }

 private:
  std::array<Tally, kCategoryCount> rows_{};
};

// A Markdown table: category, tests, passed, failed (empty rows are left out).
std::string FormatTable(const ReaderTally& tally);

TOLVANE_EXCEPTION(BaselineError, platform::Exception);

// reader -> category -> least passed count.
using Baseline = std::map<std::string, std::map<Category, int>>;

// Lines "READER CATEGORY PASSED"; blank lines and lines starting with # are skipped.
Baseline ParseBaseline(const std::string& text);
std::string FormatBaseline(const std::map<std::string, ReaderTally>& tallies);

// One line per reader and category whose passed count is below the baseline; a reader
// named in the baseline that was not run is not checked.
std::vector<std::string> BelowBaseline(const Baseline& baseline,
                                       const std::map<std::string, ReaderTally>& tallies);

}  // namespace tolvane::conformance
