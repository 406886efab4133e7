// The measuring loop of tolvane-compare and its two output formats. It knows nothing of
// any particular reader or allocator: readers come as entries, heap figures through a
// probe, so that tests can drive it with readers of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

namespace tolvane::compare {

// Reads the heap. Without it no memory figures are given.
struct MemoryProbe {
  std::function<void(bool)> set_counting;
  std::function<int64_t()> held_bytes;
  explicit operator bool() const { return set_counting && held_bytes; }
};

struct Result {
  std::string name;
  ReaderKind kind = ReaderKind::kPeer;
  bool failed = false;
  std::string failure;  // why, when failed
  double best_s = 0;
  double median_s = 0;
  int64_t held_bytes = -1;  // held when the parse returned; -1 when not measured
  Counts counts;
  int64_t faults = -1;  // median minor page faults of one timed run; -1 when not measured
};

// Why the found counts disagree with the expected ones, or "" when they agree.
std::string CountMismatch(const Counts& expected, const Counts& found);

// One warm-up run (untimed: it measures the heap and checks the counts), then `runs`
// timed runs, each with the minor page faults it caused (getrusage around the parse). A reader that throws or disagrees is failed and not timed further.
Result Measure(const ReaderEntry& entry, std::string_view data, const Counts& expected, int runs,
               const MemoryProbe& probe);

double MedianOf(std::vector<double> values);

// Minor page faults of this process so far; -1 when the system cannot tell.
int64_t MinorFaultsSoFar();

inline constexpr double kMiB = 1048576.0;

struct FileInfo {
  std::string name;
  int64_t size = 0;
  Counts counts;
  int runs = 0;
  bool faults = false;  // print the page faults of the timed runs
};

// The aligned table for people.
void PrintTable(std::ostream& out, const FileInfo& file, const std::vector<Result>& results);
// reader, best_s, median_s, mb_per_s, ratio_pugixml, peak_bytes (and faults when the file
// info asks for them); a failed reader has FAILED in every figure.
void PrintTsv(std::ostream& out, const FileInfo& file, const std::vector<Result>& results);

struct ScalingPoint {
  int64_t size = 0;
  std::string label;            // the size asked for, such as "16 MB"
  std::vector<Result> results;  // in the order of the reader list
};
// MB/s of each reader per file size and the ratio of the last size to the first.
void PrintScaling(std::ostream& out, const std::vector<ScalingPoint>& points, int runs, bool tsv);

}  // namespace tolvane::compare
