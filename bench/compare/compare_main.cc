// tolvane-compare: times our readers and the well-known parsers on the same in-memory
// file, checks that each read the whole of it, and prints one table (or TSV) with the
// best and median time, MB/s, the ratio to pugixml and the heap each result holds.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_counter.h"
#include "genmarks/marks_generator.h"
#include "harness.h"
#include "platform/exception.h"
#include "platform/memory_policy.h"
#include "platform/stream.h"

namespace {

using namespace tolvane::compare;

constexpr char kUsage[] =
    "usage: tolvane-compare [--runs N] [--tsv] [--faults] [--only NAME,...] FILE\n"
    "       tolvane-compare --scaling [--sizes MB,...] [--runs N] [--tsv] [--only NAME,...]\n"
    "  --runs N         timed runs per reader after one warm-up (default 7)\n"
    "  --tsv            tab-separated output for scripts\n"
    "  --faults         also print each reader's minor page faults per timed run\n"
    "  --only NAMES     run only these readers (comma-separated)\n"
    "  --scaling        generate marks files of about 1, 4, 16, 64 and 256 MB in a\n"
    "                   temporary folder and print each reader's MB/s per size\n"
    "  --sizes MB,...   the sizes for --scaling\n";

struct Options {
  int runs = 7;
  bool tsv = false;
  bool faults = false;
  bool scaling = false;
  std::vector<int64_t> sizes_mb = {1, 4, 16, 64, 256};
  std::vector<std::string> only;
  std::string file;
};

int BadArguments(const std::string& why) {
  std::cerr << "tolvane-compare: " << why << "\n" << kUsage;
  return 2;
}

// Accepts the text only when from_chars consumes all of it: "12x" stops at the x, "" and "+5" do
// not parse, and a number too large for int64_t sets ec. The value may already be overwritten when
// this returns false, as "-3" shows, so callers must not use it then.
bool ParsePositive(std::string_view text, int64_t& value) {
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value > 0;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". The loop condition
// is <= so that the empty part after a trailing comma is still reached; an empty text gives one
// empty part.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// Returns -1 when the arguments are fine, else the exit code.
int ParseArguments(int argc, char** argv, Options& options) {
  bool sizes_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool inline_value = false;
    // Splits "--runs=5" at the first '=' into "--runs" and "5". A FILE whose name contains '='
    // stays whole unless it starts with "--".
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      inline_value = true;
    }
    // Gets an option's value from after the '=' or from the next argument. In the second case it
    // advances the loop's own index, so that the value is not parsed again as an option or FILE.
    auto take = [&]() {
      if (inline_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      // Ends parsing at once with exit code 0, so arguments after --help are not checked.
      return 0;
    } else if ((arg == "--tsv" || arg == "--scaling" || arg == "--faults") && inline_value) {
      return BadArguments(std::string(arg) + " takes no value");
    } else if (arg == "--tsv") {
      options.tsv = true;
    } else if (arg == "--faults") {
      options.faults = true;
    } else if (arg == "--scaling") {
      options.scaling = true;
    } else if (arg == "--runs") {
      int64_t runs = 0;
      // The order matters: take() fills value before ParsePositive reads it, and runs is compared
      // only after it was parsed.
      if (!take() || !ParsePositive(value, runs) || runs > 1000) {
        return BadArguments("--runs needs a whole number from 1 to 1000");
      }
      options.runs = static_cast<int>(runs);
    } else if (arg == "--sizes") {
      if (!take()) return BadArguments("--sizes needs a list of sizes in MB");
      // A given list replaces the default sizes instead of adding to them. SplitCommas yields at
      // least one part and a bad part ends the run, so the list is not empty afterwards.
      options.sizes_mb.clear();
      for (const std::string& part : SplitCommas(value)) {
        int64_t mb = 0;
        if (!ParsePositive(part, mb) || mb > 4096) {
          return BadArguments("--sizes needs sizes in MB from 1 to 4096, separated by commas");
        }
        options.sizes_mb.push_back(mb);
      }
      sizes_given = true;
    } else if (arg == "--only") {
      if (!take() || value.empty()) return BadArguments("--only needs reader names");
      // The names are checked later, in main, once the readers have been registered.
      options.only = SplitCommas(value);
    } else if (arg.starts_with("-") && arg.size() > 1) {
      // Prints argv[i] rather than arg, which may have lost its "=value" by now. A lone "-" does
      // not come here; it is taken as the FILE name.
      return BadArguments("unknown option '" + std::string(argv[i]) + "'");
    } else if (!options.file.empty()) {
      return BadArguments("only one FILE");
    } else {
      options.file = std::string(arg);
    }
  }
  // Combinations are checked after the loop because options may come in any order.
  if (sizes_given && !options.scaling) return BadArguments("--sizes belongs to --scaling");
  if (options.faults && options.scaling) return BadArguments("--faults belongs to a FILE run");
  if (options.scaling && !options.file.empty()) {
    return BadArguments("--scaling makes its own files; give no FILE");
  }
  if (!options.scaling && options.file.empty()) return BadArguments("no FILE");
  return -1;
}

// Wraps the C counter functions in the form Measure expects, so that the harness itself does not
// depend on the allocator.
MemoryProbe HeapProbe() {
  return {[](bool on) { tolvane_compare_set_counting(on ? 1 : 0); },
          [] { return tolvane_compare_held_bytes(); }};
}

// Shows which reader runs when a person watches; silent into a log.
class Progress {
 public:
  Progress() : on_(::isatty(STDERR_FILENO) != 0) {}
  void Show(const std::string& text) {
    // The carriage return and the erase sequence clear the line, so each text overwrites the last
    // one even when it is shorter.
    if (on_) std::cerr << "\r\033[K" << text << std::flush;
  }
  void Done() {
    if (on_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  bool on_;
};

// Returns one result per reader, failed ones included, in the order of the list. PrintScaling
// relies on that order when it matches readers across sizes by index.
std::vector<Result> MeasureAll(const ReaderList& readers, std::string_view data,
                               const Counts& expected, int runs, const std::string& label) {
  Progress progress;
  std::vector<Result> results;
  for (size_t i = 0; i < readers.size(); ++i) {
    progress.Show(label + "[" + std::to_string(i + 1) + "/" + std::to_string(readers.size()) +
                  "] " + readers[i].name);
    results.push_back(Measure(readers[i], data, expected, runs, HeapProbe()));
  }
  progress.Done();
  return results;
}

// The callers pass the TSV flag as report: the tables print the reason for a failure themselves,
// while TSV output has only FAILED, so the reason goes to stderr.
bool AnyFailed(const std::vector<Result>& results, bool report, const std::string& where) {
  bool failed = false;
  for (const Result& r : results) {
    if (!r.failed) continue;
    failed = true;
    if (report)
      std::cerr << "tolvane-compare: " << r.name << where << ": FAILED: " << r.failure << "\n";
  }
  return failed;
}

std::string LoadError(const std::exception& e) {
  // The project's own exceptions carry a class name, which is put before the message; others give
  // what() alone.
  if (auto* ours = dynamic_cast<const tolvane::platform::Exception*>(&e)) {
    return std::string(ours->ClassName()) + ": " + ours->what();
  }
  return e.what();
}

// Gives 1 when the file cannot be loaded, is not well-formed or makes any reader fail, and 0
// otherwise. The report is still printed when only some readers failed.
int CompareFile(const Options& options, const ReaderList& readers) {
  tolvane::platform::MemoryStream file;
  try {
    file.LoadFromFile(options.file);
  } catch (const std::exception& e) {
    std::cerr << "tolvane-compare: " << LoadError(e) << "\n";
    return 1;
  }
  // A view into the stream's memory, not a copy: file has to stay alive and unchanged until all
  // readers have run.
  const std::string_view data(file.Memory(), static_cast<size_t>(file.Size()));
  FileInfo info{options.file, file.Size(), {}, options.runs, options.faults};
  try {
    // Comes before any measuring, since these counts are what every reader's findings are compared
    // with.
    info.counts = ReferenceCounts(data);
  } catch (const std::exception& e) {
    std::cerr << "tolvane-compare: " << options.file
              << " is not well-formed, so no reader can be checked: " << e.what() << "\n";
    return 1;
  }
  const std::vector<Result> results = MeasureAll(readers, data, info.counts, options.runs, "");
  if (options.tsv) {
    PrintTsv(std::cout, info, results);
  } else {
    PrintTable(std::cout, info, results);
  }
  std::cout.flush();
  return AnyFailed(results, options.tsv, "") ? 1 : 0;
}

// Owns a fresh folder for the generated files. An empty Path() means that it could not be created,
// and the caller has to test for that.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolvane-compare-XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern holds the real name once the call
    // succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // rmdir removes only an empty folder, so files made in it must be unlinked before this object
    // goes.
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes the file piece by piece until the generator's Next returns false. The stream goes out of
// scope on return, before CompareScaling reads the file back.
void WriteMarksFile(const std::string& path, int64_t rows) {
  tolvane::platform::FileStream out(path, tolvane::platform::FileMode::kCreate);
  tolvane::genmarks::MarksGenerator generator({rows, tolvane::genmarks::kDefaultSeed});
  std::string piece;
  while (generator.Next(piece, 1 << 20)) {
    out.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
    piece.clear();
  }
}

// What --scaling will ask of the machine, told before it starts. Memory: the largest file
// in memory plus the largest tree a reader builds from it (the DOM readers take up to about
// nine times the text). Time: from the default run (1 to 256 MB, 7 runs, about 2.5 GB and
// two and a half minutes on an idle machine), about kSecondsPerMbRun for every MB, reader
// and run (the timed ones and the untimed first), plus generating and checking each file;
// a busy machine takes longer.
void PrintScalingNeeds(const Options& options, size_t reader_count) {
  constexpr double kMemoryPerMb = 10.0;
  constexpr double kSecondsPerMbRun = 0.0030;
  constexpr double kGenerateSecondsPerMb = 0.08;
  int64_t largest = 0, total = 0;
  for (int64_t mb : options.sizes_mb) {
    largest = std::max(largest, mb);
    total += mb;
  }
  const double seconds = static_cast<double>(total) *
                             (kSecondsPerMbRun * static_cast<double>(reader_count) *
                                  (options.runs + 1) +
                              kGenerateSecondsPerMb);
  std::cerr << "tolvane-compare --scaling: " << options.sizes_mb.size() << " files up to "
            << largest << " MB, " << reader_count << " readers, best of " << options.runs
            << " runs; needs about " << static_cast<int64_t>(largest * kMemoryPerMb)
            << " MB of memory and roughly " << static_cast<int64_t>(seconds + 0.5)
            << " s on an idle machine; --sizes and --runs make it smaller\n";
}

// Handles one size at a time: generate, load, delete, count with expat, measure. The table comes
// only after the last size, so an error in generating, loading or checking a file ends the run
// without one, while a failing reader just marks its own figures.
int CompareScaling(const Options& options, const ReaderList& readers) {
  PrintScalingNeeds(options, readers.size());
  TempFolder folder;
  if (folder.Path().empty()) {
    std::cerr << "tolvane-compare: cannot create a temporary folder\n";
    return 1;
  }
  std::vector<ScalingPoint> points;
  for (int64_t mb : options.sizes_mb) {
    const std::string path = folder.Path() + "/marks-" + std::to_string(mb) + "MB.sml";
    // Declared inside the loop so that one size's text is gone before the next is loaded.
    tolvane::platform::MemoryStream file;
    try {
      // The shift turns MB into bytes, so 4 becomes 4194304. On success and on failure alike the
      // file is unlinked right after this block, which leaves the folder empty for ~TempFolder;
      // the readers work from memory.
      WriteMarksFile(path, tolvane::genmarks::RowsForSize(mb << 20));
      file.LoadFromFile(path);
    } catch (const std::exception& e) {
      ::unlink(path.c_str());
      std::cerr << "tolvane-compare: " << LoadError(e) << "\n";
      return 1;
    }
    ::unlink(path.c_str());
    const std::string_view data(file.Memory(), static_cast<size_t>(file.Size()));
    Counts expected;
    try {
      expected = ReferenceCounts(data);
    } catch (const std::exception& e) {
      std::cerr << "tolvane-compare: the generated file is not well-formed: " << e.what() << "\n";
      return 1;
    }
    // Keeps both the real byte count, from which MB/s is computed, and the size asked for, which
    // heads the column.
    points.push_back(
        {file.Size(), std::to_string(mb) + " MB",
         MeasureAll(readers, data, expected, options.runs, std::to_string(mb) + " MB ")});
  }
  PrintScaling(std::cout, points, options.runs, options.tsv);
  std::cout.flush();
  bool failed = false;
  for (const ScalingPoint& p : points) {
    // The |= does not short-circuit, so AnyFailed runs for every size and each failure is reported
    // even after an earlier one.
    failed |= AnyFailed(p.results, options.tsv, " at " + std::to_string(p.size) + " bytes");
  }
  return failed ? 1 : 0;
}

}  // namespace

// The report is written to std::cout, which only sets its state when a write fails (a
// closed pipe, a full disk): that state is the run's last word.
static int OutputWritten(int code) {
  // Flushes before testing the state, because a failed write of buffered text may show only now. A
  // write failure replaces the run's own code with 2.
  std::cout.flush();
  if (std::cout) return code;
  std::cerr << "tolvane-compare: cannot write the output\n";
  return 2;
}

int main(int argc, char** argv) {
  tolvane::platform::IgnoreWriteSignals();
  Options options;
  // Only -1 means go on; 0 after --help and 2 after bad arguments are exit codes.
  if (const int code = ParseArguments(argc, argv, options); code >= 0) return code;
  // The same allocator settings as the report's, so that a reader's timed runs meet
  // memory as warm as in the report (the peers share the allocator and the settings).
  tolvane::platform::ApplyLargeBlockPolicy();

  ReaderList readers;
  AddReferenceReaders(readers);
  AddPeerReaders(readers);
  AddTolvaneReaders(readers);
  if (!options.only.empty()) {
    // As a set, repeated names count once, and the chosen readers keep the order of the full list,
    // not that of --only.
    const std::set<std::string> wanted(options.only.begin(), options.only.end());
    std::set<std::string> known;
    ReaderList chosen;
    for (ReaderEntry& entry : readers) {
      // The name is copied before the entry is moved from on the next line.
      known.insert(entry.name);
      if (wanted.count(entry.name)) chosen.push_back(std::move(entry));
    }
    // One unknown name stops the run before anything is measured, with the valid names listed.
    for (const std::string& name : wanted) {
      if (!known.count(name)) {
        std::string names;
        for (const std::string& k : known) names += " " + k;
        return BadArguments("no reader '" + name + "'; the readers are:" + names);
      }
    }
    readers = std::move(chosen);
  }
  return OutputWritten(options.scaling ? CompareScaling(options, readers)
                                       : CompareFile(options, readers));
}
