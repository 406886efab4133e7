/*
 * Times readers against one in-memory text and prints the outcome as a table, as TSV or as
 * throughput by size. Measure first does an untimed run that takes the heap figure and compares
 * the reader's counts with the expected ones, then creates a new reader for each timed run. Any
 * exception or mismatch becomes a failed Result instead of leaving Measure, so one bad reader does
 * not stop the others. The printers work from finished Results and must test the failed flag
 * first, since a failed one has no valid times.
 */
#include "harness.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace tolvane::compare {

namespace {

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Text wider than the column is returned whole, never cut, so a long value shifts its row instead
// of losing digits.
std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// 10485760 bytes in 0.05 s are 10 MB / 0.05 = 200 MB/s. A time of zero gives 0 instead of a
// division by zero.
double MbPerSecond(int64_t size, double seconds) {
  return seconds > 0 ? static_cast<double>(size) / kMiB / seconds : 0;
}

// Finds the baseline by the exact name AddPeerReaders registers. It is null when --only left that
// reader out or it failed, and the ratio column then shows "-".
const Result* FindPugixml(const std::vector<Result>& results) {
  for (const Result& r : results) {
    if (r.name == "pugixml-dom" && !r.failed) return &r;
  }
  return nullptr;
}

// The ratio of a reader's MB/s to pugixml's: the inverse ratio of the best times.
std::string Ratio(const Result& r, const Result* pugixml, int decimals) {
  if (pugixml == nullptr || r.best_s <= 0) return "-";
  // Both readers parse the same bytes, so the size cancels out: 0.02 s for pugixml against 0.01 s
  // for this reader gives 2, twice as fast.
  return Fixed(pugixml->best_s / r.best_s, decimals);
}

void Check(const char* what, std::optional<int64_t> expected, std::optional<int64_t> found,
           std::string& why) {
  // A count missing on either side is no mismatch. The SAX readers, for example, do not report
  // rows and are judged by elements and attributes alone.
  if (!expected || !found || *expected == *found) return;
  if (!why.empty()) why += ", ";
  why += std::to_string(*found) + " " + what + " instead of " + std::to_string(*expected);
}

}  // namespace

// With 10 elements and 4 attributes expected but 9 and 3 found, the text is "9 elements instead of
// 10, 3 attributes instead of 4".
std::string CountMismatch(const Counts& expected, const Counts& found) {
  std::string why;
  Check("elements", expected.elements, found.elements, why);
  Check("attributes", expected.attributes, found.attributes, why);
  Check("rows", expected.rows, found.rows, why);
  return why;
}

int64_t MinorFaultsSoFar() {
  struct rusage usage {};
  // RUSAGE_SELF covers all threads of the process, so faults from other threads would be included.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<int64_t>(usage.ru_minflt);
}

// Takes a copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2, and {4, 1, 3, 2}
// gives the mean of the middle two, 2.5.
double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Result Measure(const ReaderEntry& entry, std::string_view data, const Counts& expected, int runs,
               const MemoryProbe& probe) {
  Result result;
  result.name = entry.name;
  result.kind = entry.kind;
  // Marks the shared result and returns a copy of it, so the name, the kind and whatever was
  // measured before the failure are kept.
  auto fail = [&](std::string why) {
    result.failed = true;
    result.failure = std::move(why);
    return result;
  };
  try {
    // Warm-up: caches and allocator pools settle, the heap is measured while the result
    // is complete, and what the reader found is checked before any figure counts.
    {
      // The reader object itself counts: what its constructor sets up is part of what
      // it holds (and is freed or reused by the parse).
      if (probe) probe.set_counting(true);
      // The baseline is needed because the counter is not reset between readers. This run's
      // objects are freed after counting stops, so their bytes stay in the counter when the next
      // reader starts.
      const int64_t before = probe ? probe.held_bytes() : 0;
      std::unique_ptr<ReaderRun> run;
      try {
        run = entry.create();
        run->Parse(data);
      } catch (...) {
        // Without this a throwing reader would leave counting on, and the timed runs of the
        // readers after it would pay for the counting.
        if (probe) probe.set_counting(false);
        throw;
      }
      if (probe) {
        // Read before Count is called, so that nothing the checking walk allocates gets into the
        // figure.
        result.held_bytes = probe.held_bytes() - before;
        probe.set_counting(false);
      }
      if (entry.kind != ReaderKind::kReference) {
        result.counts = run->Count(data);
        const std::string why = CountMismatch(expected, result.counts);
        if (!why.empty()) return fail("found " + why);
      }
    }
    // The warm-up's reader was destroyed with its block, so the timed runs can reuse its memory.
    std::vector<double> times;
    std::vector<double> faults;
    for (int i = 0; i < runs; ++i) {
      // Construction before the clock starts and destruction at the end of the iteration are both
      // left out of the time. The fault counter is read outside the two clock readings, so its
      // system calls are not timed either.
      std::unique_ptr<ReaderRun> run = entry.create();
      const int64_t f0 = MinorFaultsSoFar();
      const auto t0 = std::chrono::steady_clock::now();
      run->Parse(data);
      const auto t1 = std::chrono::steady_clock::now();
      const int64_t f1 = MinorFaultsSoFar();
      times.push_back(std::chrono::duration<double>(t1 - t0).count());
      if (f0 >= 0 && f1 >= 0) faults.push_back(static_cast<double>(f1 - f0));
    }
    // Needs runs to be at least 1, because min_element of an empty list has nothing to point to;
    // ParseArguments refuses smaller values.
    result.best_s = *std::min_element(times.begin(), times.end());
    result.median_s = MedianOf(times);
    // Faults are reported only when every timed run could be measured. The cast drops a half, so a
    // median of 3.5 becomes 3.
    if (!faults.empty() && faults.size() == times.size()) {
      result.faults = static_cast<int64_t>(MedianOf(faults));
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown exception");
  }
  return result;
}

void PrintTable(std::ostream& out, const FileInfo& file, const std::vector<Result>& results) {
  out << "File " << file.name << ": " << file.size << " bytes (" << Fixed(file.size / kMiB, 2)
      << " MB), " << file.counts.elements.value_or(-1) << " elements, "
      << file.counts.attributes.value_or(-1) << " attributes, " << file.counts.rows.value_or(-1)
      << " ROW elements (counted by expat)\n";
  out << "Best and median of " << file.runs
      << " runs after one warm-up; MB = 2^20 bytes; memory = heap held when the parse "
         "returns\n";
  if (file.faults) out << "faults = median minor page faults of one timed run (getrusage)\n";
  out << "\n";
  // Starts from the length of the heading "reader", so the column fits it even when all names are
  // shorter.
  size_t width = 6;
  for (const Result& r : results) width = std::max(width, r.name.size());
  width += 2;
  out << PadRight("reader", width) << PadLeft("best s", 10) << PadLeft("median s", 11)
      << PadLeft("MB/s", 10) << PadLeft("x pugixml", 11) << PadLeft("memory", 12);
  if (file.faults) out << PadLeft("faults", 10);
  out << "\n";
  const Result* pugixml = FindPugixml(results);
  for (const Result& r : results) {
    out << PadRight(r.name, width);
    if (r.failed) {
      out << "FAILED: " << r.failure << "\n";
      continue;
    }
    std::string memory = "-";
    // Reference readers build no result, so they get "-" even though a figure was measured.
    if (r.kind != ReaderKind::kReference && r.held_bytes >= 0) {
      memory = Fixed(static_cast<double>(r.held_bytes) / kMiB, 1) + " MB";
    }
    out << PadLeft(Fixed(r.best_s, 6), 10) << PadLeft(Fixed(r.median_s, 6), 11)
        << PadLeft(Fixed(MbPerSecond(file.size, r.best_s), 1), 10)
        << PadLeft(Ratio(r, pugixml, 2), 11) << PadLeft(memory, 12);
    if (file.faults) out << PadLeft(r.faults >= 0 ? std::to_string(r.faults) : "-", 10);
    out << "\n";
  }
}

void PrintTsv(std::ostream& out, const FileInfo& file, const std::vector<Result>& results) {
  out << "reader\tbest_s\tmedian_s\tmb_per_s\tratio_pugixml\tpeak_bytes"
      << (file.faults ? "\tfaults\n" : "\n");
  const Result* pugixml = FindPugixml(results);
  for (const Result& r : results) {
    out << r.name;
    if (r.failed) {
      // A failed row keeps the same number of columns as the header, so scripts can split every
      // line alike.
      out << "\tFAILED\tFAILED\tFAILED\tFAILED\tFAILED" << (file.faults ? "\tFAILED\n" : "\n");
      continue;
    }
    out << '\t' << Fixed(r.best_s, 9) << '\t' << Fixed(r.median_s, 9) << '\t'
        << Fixed(MbPerSecond(file.size, r.best_s), 3) << '\t' << Ratio(r, pugixml, 4) << '\t'
        << (r.kind == ReaderKind::kReference || r.held_bytes < 0 ? std::string("-")
                                                                 : std::to_string(r.held_bytes));
    if (file.faults) out << '\t' << (r.faults >= 0 ? std::to_string(r.faults) : std::string("-"));
    out << '\n';
  }
}

// Each point's results must list the same readers in the same order, since row i is taken from
// every point by index and the names come from the first.
void PrintScaling(std::ostream& out, const std::vector<ScalingPoint>& points, int runs, bool tsv) {
  if (points.empty()) return;
  const std::vector<Result>& first = points.front().results;
  if (tsv) {
    out << "reader\tsize_bytes\tbest_s\tmb_per_s\n";
    // Gives one line per reader and size, with all sizes of a reader together.
    for (size_t i = 0; i < first.size(); ++i) {
      for (const ScalingPoint& p : points) {
        const Result& r = p.results[i];
        out << r.name << '\t' << p.size << '\t'
            << (r.failed ? std::string("FAILED") : Fixed(r.best_s, 9)) << '\t'
            << (r.failed ? std::string("FAILED") : Fixed(MbPerSecond(p.size, r.best_s), 3)) << '\n';
      }
    }
    return;
  }
  out << "MB/s by file size, best of " << runs << " runs; last/first is the MB/s at the "
      << "largest size over that at the smallest\n(about 1: the cost grows in step with the "
      << "input; well below 1: it grows faster)\n\n";
  size_t width = 6;
  for (const Result& r : first) width = std::max(width, r.name.size());
  width += 2;
  out << PadRight("reader", width);
  for (const ScalingPoint& p : points) {
    out << PadLeft(p.label.empty() ? Fixed(p.size / kMiB, 1) + " MB" : p.label, 10);
  }
  out << PadLeft("last/first", 12) << "\n";
  for (size_t i = 0; i < first.size(); ++i) {
    out << PadRight(first[i].name, width);
    for (const ScalingPoint& p : points) {
      const Result& r = p.results[i];
      out << PadLeft(r.failed ? "FAILED" : Fixed(MbPerSecond(p.size, r.best_s), 1), 10);
    }
    const Result& a = points.front().results[i];
    const Result& b = points.back().results[i];
    // Both ends need a valid time, or the division would have no meaning. For example, 200 MB/s at
    // the first size and 150 at the last give 0.75.
    if (a.failed || b.failed || a.best_s <= 0 || b.best_s <= 0) {
      out << PadLeft("-", 12) << "\n";
    } else {
      out << PadLeft(Fixed(MbPerSecond(points.back().size, b.best_s) /
                               MbPerSecond(points.front().size, a.best_s),
                           2),
                     12)
          << "\n";
    }
  }
  // The reasons follow the table because a cell has room only for the word FAILED.
  for (const ScalingPoint& p : points) {
    for (const Result& r : p.results) {
      if (r.failed) out << r.name << " at " << p.size << " bytes: FAILED: " << r.failure << "\n";
    }
  }
}

}  // namespace tolvane::compare
