// tolvane-conformance: runs the W3C XML conformance suite through tolvane-xml, one child
// process per test and reader, and reports a table per reader.
//
//   tolvane-conformance --suite DIR --tool PATH [--readers=a,b] [--baseline FILE]
//       [--failures FILE] [--work DIR] [--timeout SECONDS] [--jobs N]
//       [--write-baseline FILE]
//
// DIR is the unpacked xmlconf folder (holding xmlconf.xml). Each test is read with
// `tolvane-xml --canonical --reader=R` (for R-strict: R with --plain-strict): a not-wf
// test must be rejected (exit 1), a valid or invalid one accepted (exit 0; the readers do
// not validate) and, when it has an OUTPUT, print that canonical form byte for byte; an
// error test passes either way.
// The exit code is 1 when a child crashed, hung, printed a sanitizer report, or a reader
// passed fewer tests than the baseline asks for; 2 for bad usage or an unreadable suite.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "conformance/catalogue.h"
#include "conformance/child_pool.h"
#include "conformance/judge.h"
#include "conformance/report.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/stream.h"

namespace {

using tolvane::conformance::Category;
using tolvane::conformance::ChildCommand;
using tolvane::conformance::ChildOutcome;
using tolvane::conformance::ReaderTally;
using tolvane::conformance::TestCase;
using tolvane::platform::Format;

// Defaults stand for options that are not given. An empty baseline or write_baseline turns that
// step off, while an empty suite or tool makes ParseArguments fail.
struct Arguments {
  std::string suite;
  std::string tool;
  std::vector<std::string> readers = {"sax",         "pdom",        "sax-strict",
                                      "pdom-strict", "compact-sax", "compact-dom"};
  std::string baseline;
  std::string failures = "conformance-failures.txt";
  std::string work = "conformance-work";
  std::string write_baseline;
  double timeout = 10;
  // 0 means not given, since ParseArguments refuses an explicit value below 1; main then picks a
  // number.
  int jobs = 0;
};

// Also serves as the list of known readers: ParseArguments refuses a name for which this returns
// an empty title, so a new reader needs an entry here before it can be named in --readers.
const char* ReaderTitle(const std::string& reader) {
  if (reader == "sax") return "tokenizer family, SAX parser (XML 1.0 level)";
  if (reader == "pdom") return "tokenizer family, pooled DOM (XML 1.0 level)";
  if (reader == "sax-strict") return "tokenizer family, SAX parser (plain strict mode)";
  if (reader == "pdom-strict") return "tokenizer family, pooled DOM (plain strict mode)";
  if (reader == "compact-sax") return "compact document, SAX mode";
  if (reader == "compact-dom") return "compact document, DOM mode";
  return "";
}

// The text is copied out because the stream's memory goes away with the stream. Callers keep this
// inside a try block for platform::Exception.
std::string ReadFile(const std::string& path) {
  tolvane::platform::MemoryStream stream;
  stream.LoadFromFile(path);
  return std::string(stream.Memory(), static_cast<size_t>(stream.Size()));
}

// Turns an exception into a message and false, so that a failed write at the end of a long run
// does not stop the summary from being printed.
bool WriteFile(const std::string& path, const std::string& text) {
  try {
    tolvane::platform::FileStream file(path, tolvane::platform::FileMode::kCreate);
    file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    return true;
  } catch (const tolvane::platform::Exception& e) {
    std::fprintf(stderr, "tolvane-conformance: %s\n", e.what());
    return false;
  }
}

// Options are joined with a colon and the new one goes last, where the sanitizer runtimes let it
// override an earlier setting: "exitcode=1" becomes "exitcode=1:exitcode=86". The children inherit
// the result, so this must run before the pool starts any.
void AppendToEnvironment(const char* name, const std::string& options) {
  const char* old = std::getenv(name);
  const std::string value =
      old != nullptr && *old != '\0' ? std::string(old) + ":" + options : options;
  ::setenv(name, value.c_str(), 1);
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Accepts both "--jobs=4" and "--jobs 4". The second form moves i past the value, so the outer
    // loop does not see it as an option. On false neither i nor out has changed, which lets the
    // calls be chained with ||.
    auto value_of = [&](std::string_view option, std::string& out) {
      // A matching prefix is not enough: "--suitedir" starts with "--suite" but has neither '='
      // next nor the same length, so it falls through to the unknown argument message. So does an
      // option that comes last without its value.
      if (arg.substr(0, option.size()) != option) return false;
      if (arg.size() > option.size() && arg[option.size()] == '=') {
        out.assign(arg.substr(option.size() + 1));
        return true;
      }
      if (arg.size() == option.size() && i + 1 < argc) {
        out.assign(argv[++i]);
        return true;
      }
      return false;
    };
    std::string value;
    if (value_of("--suite", arguments.suite) || value_of("--tool", arguments.tool) ||
        value_of("--baseline", arguments.baseline) || value_of("--failures", arguments.failures) ||
        value_of("--work", arguments.work) ||
        value_of("--write-baseline", arguments.write_baseline)) {
      continue;
    }
    if (value_of("--readers", value)) {
      // The list given replaces the default readers instead of adding to them.
      arguments.readers.clear();
      size_t from = 0;
      // The bound includes value.size() so that an empty last name is seen too. "sax,pdom" gives
      // from = 0, 4 and then 9, which ends the loop; "sax," gives an empty second name, which is
      // refused, as is an empty list.
      while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string reader = value.substr(from, comma - from);
        if (*ReaderTitle(reader) == '\0') {
          std::fprintf(stderr, "tolvane-conformance: unknown reader \"%s\"\n", reader.c_str());
          return false;
        }
        arguments.readers.push_back(reader);
        from = comma + 1;
      }
    } else if (value_of("--timeout", value)) {
      // atof returns 0 for text that is not a number, so the test below refuses that as well as
      // zero and negative limits.
      arguments.timeout = std::atof(value.c_str());
      if (arguments.timeout <= 0) return false;
    } else if (value_of("--jobs", value)) {
      const auto parsed =
          std::from_chars(value.data(), value.data() + value.size(), arguments.jobs);
      if (parsed.ec != std::errc() || arguments.jobs < 1) return false;
    } else {
      std::fprintf(stderr, "tolvane-conformance: unknown argument %s\n", argv[i]);
      return false;
    }
  }
  return !arguments.suite.empty() && !arguments.tool.empty();
}

// Kept until all readers have run, because the listing and the summary of hard failures are both
// made from it.
struct Failure {
  std::string reader;
  // An index into the full list of tests, not into the selected ones.
  size_t test;
  std::string reason;
  bool hard;  // a crash, a hang or a sanitizer report
};

}  // namespace

// Input is read and checked before any child starts, so bad usage or an unreadable suite ends
// early with 2. Readers then run one after another, with the tests of one reader in parallel, and
// the callbacks fill tallies and failures. The listing, the new baseline and the comparison with
// the old one come last, since they need the complete counts.
int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, arguments)) {
    std::fprintf(stderr,
                 "usage: tolvane-conformance --suite DIR --tool PATH [--readers=a,b]\n"
                 "         [--baseline FILE] [--failures FILE] [--work DIR]\n"
                 "         [--timeout SECONDS] [--jobs N] [--write-baseline FILE]\n");
    return 2;
  }
  if (arguments.jobs == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    // Between 1 and 4 jobs: 16 cores give 4, 2 cores give 2, and an unknown count (0) gives 2.
    arguments.jobs = cores == 0 ? 2 : static_cast<int>(cores < 4 ? cores : 4);
  }

  std::vector<TestCase> all;
  tolvane::conformance::Baseline baseline;
  // Without --baseline the baseline stays empty, and the loop over it at the end does nothing.
  try {
    all = tolvane::conformance::ReadSuite(arguments.suite);
    if (!arguments.baseline.empty()) {
      baseline = tolvane::conformance::ParseBaseline(ReadFile(arguments.baseline));
    }
    tolvane::platform::ForceDirectories(arguments.work);
  } catch (const tolvane::platform::Exception& e) {
    std::fprintf(stderr, "tolvane-conformance: %s\n", e.what());
    return 2;
  }

  std::vector<size_t> selected;
  std::map<std::string, int> left_out;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string reason = tolvane::conformance::ExclusionReason(all[i]);
    // Checked for left-out tests too, so an unknown TYPE stops the run even if the test would not
    // be used. The callback further down relies on this check when it ignores the result of the
    // same call.
    Category category;
    if (!tolvane::conformance::CategoryOfType(all[i].type, category)) {
      std::fprintf(stderr, "tolvane-conformance: test %s has the unknown TYPE \"%s\"\n",
                   all[i].id.c_str(), all[i].type.c_str());
      return 2;
    }
    if (reason.empty()) {
      selected.push_back(i);
    } else {
      // A reason seen for the first time starts from 0, as the map creates its entry.
      ++left_out[reason];
    }
  }
  std::printf("W3C XML conformance suite: %zu tests, %zu run against each reader", all.size(),
              selected.size());
  if (!left_out.empty()) {
    std::printf("; left out:");
    const char* separator = " ";
    for (const auto& [reason, count] : left_out) {
      std::printf("%s%s %d", separator, reason.c_str(), count);
      separator = ", ";
    }
  }
  std::printf(".\n");
  // Standard output is buffered when it goes to a file or pipe; flushing shows the heading before
  // the long run starts.
  std::fflush(stdout);

  AppendToEnvironment("ASAN_OPTIONS",
                      Format("exitcode=%d", tolvane::conformance::kSanitizerExitCode));
  AppendToEnvironment("UBSAN_OPTIONS",
                      Format("exitcode=%d", tolvane::conformance::kSanitizerExitCode));
  AppendToEnvironment("LSAN_OPTIONS",
                      Format("exitcode=%d", tolvane::conformance::kSanitizerExitCode));

  std::map<std::string, ReaderTally> tallies;
  std::vector<Failure> failures;
  int hard_failures = 0;
  tolvane::conformance::ChildPool pool(arguments.jobs, arguments.timeout);
  // Progress for a person watching; nothing of it reaches a log or a pipe.
  const bool show_progress = ::isatty(STDERR_FILENO) != 0;
  for (const std::string& reader : arguments.readers) {
    // References into a std::map stay valid when later readers add entries.
    ReaderTally& tally = tallies[reader];
    size_t finished = 0;
    // Names depend on the slot alone, so at most two files per job exist in the work folder, and
    // each reader writes over those of the one before.
    auto out_file = [&](int slot) { return Format("%s/slot%d.out", arguments.work, slot); };
    auto err_file = [&](int slot) { return Format("%s/slot%d.err", arguments.work, slot); };
    pool.Run(
        selected.size(),
        [&](size_t index, int slot) {
          ChildCommand command;
          // A "-strict" reader is the tokenizer reader of that name in the plain strict
          // mode, without the XML 1.0 level that tolvane-xml applies by default.
          const size_t suffix = reader.rfind("-strict");
          // The suffix counts only at the very end, and 7 is its length: in "sax-strict" it is
          // found at 3, and 3 + 7 is the full 10 characters. The tool is then given --reader=sax
          // and --plain-strict.
          const bool plain = suffix != std::string::npos && suffix + 7 == reader.size();
          command.argv = {arguments.tool, "--canonical",
                          "--reader=" + (plain ? reader.substr(0, suffix) : reader)};
          if (plain) command.argv.push_back("--plain-strict");
          command.argv.push_back(arguments.suite + "/" + all[selected[index]].uri);
          command.out_file = out_file(slot);
          command.err_file = err_file(slot);
          return command;
        },
        [&](size_t index, int slot, const ChildOutcome& outcome) {
          // index counts within the selected tests, so it takes two steps to reach the test
          // itself.
          const TestCase& test = all[selected[index]];
          tolvane::conformance::RunResult run;
          run.outcome = outcome;
          tolvane::conformance::Verdict verdict;
          std::string expected;
          // An exception must not leave the callback, as that would end Run with children still
          // going. A file that cannot be read costs just this test, as a failure that is not hard.
          try {
            run.err = ReadFile(err_file(slot));
            run.out = ReadFile(out_file(slot));
            if (!test.output.empty()) expected = ReadFile(arguments.suite + "/" + test.output);
            // File names in messages are shorter without the suite's folder.
            const std::string prefix = arguments.suite + "/";
            // Each round removes one occurrence, and the prefix holds at least the slash, so the
            // text shrinks until none is left.
            for (size_t at; (at = run.err.find(prefix)) != std::string::npos;) {
              run.err.erase(at, prefix.size());
            }
            verdict = tolvane::conformance::Judge(
                test, run, test.output.empty() ? nullptr : &expected, arguments.timeout);
          } catch (const tolvane::platform::Exception& e) {
            verdict = tolvane::conformance::Verdict{false, false, e.what()};
          }
          Category category;
          tolvane::conformance::CategoryOfType(test.type, category);
          tally.Add(category, !test.output.empty(), verdict.passed);
          if (!verdict.passed) {
            // Added in the order children finish, so with several jobs the order within one reader
            // can differ between runs.
            failures.push_back(Failure{reader, selected[index], verdict.reason, verdict.hard});
            if (verdict.hard) ++hard_failures;
          }
          ++finished;
          // With 120 tests this prints at 50, 100 and 120. The escape sequence returns to the
          // start of the line and clears it, and the last call leaves it blank for the table.
          if (show_progress && (finished % 50 == 0 || finished == selected.size())) {
            std::fprintf(stderr, "\r\033[Kconformance: %s %zu/%zu", reader.c_str(), finished,
                         selected.size());
            if (finished == selected.size()) std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
          }
        });
    std::printf("\n### %s: %s\n\n%s", reader.c_str(), ReaderTitle(reader),
                tolvane::conformance::FormatTable(tally).c_str());
    std::fflush(stdout);
  }

  std::string listing;
  for (const Failure& failure : failures) {
    const TestCase& test = all[failure.test];
    // One line per failure with five fields separated by tabs. A run without failures still writes
    // the file, with no lines.
    listing += Format("%s\t%s\t%s\t%s\t%s\n", failure.reader, test.id, test.type, test.uri,
                      failure.reason);
  }
  const bool wrote = WriteFile(arguments.failures, listing);
  std::printf("\nFailing tests (reader, id, type, file, reason): %s\n", arguments.failures.c_str());
  if (!arguments.write_baseline.empty()) {
    WriteFile(arguments.write_baseline, tolvane::conformance::FormatBaseline(tallies));
  }

  // An unwritten listing gives 2, but a hard failure or a count below the baseline replaces it
  // with 1. Ordinary failures alone leave the code as it is, so known ones can be carried by the
  // baseline.
  int result = wrote ? 0 : 2;
  if (hard_failures > 0) {
    std::printf("\n%d crash(es), hang(s) or sanitizer report(s):\n", hard_failures);
    for (const Failure& failure : failures) {
      if (failure.hard) {
        std::printf("  %s %s: %s\n", failure.reader.c_str(), all[failure.test].id.c_str(),
                    failure.reason.c_str());
      }
    }
    result = 1;
  }
  const std::vector<std::string> below = tolvane::conformance::BelowBaseline(baseline, tallies);
  if (!below.empty()) {
    std::printf("\nBelow the baseline %s:\n", arguments.baseline.c_str());
    for (const std::string& line : below) std::printf("  %s\n", line.c_str());
    result = 1;
  }
  // Counts above the baseline are worth recording, so that a later regression shows.
  for (const auto& [reader, least] : baseline) {
    const auto found = tallies.find(reader);
    // The baseline may name readers that were left out of this run by --readers.
    if (found == tallies.end()) continue;
    const int all_passed = found->second.Row(Category::kAll).passed;
    const auto recorded = least.find(Category::kAll);
    // This is advice and does not change the exit code.
    if (recorded != least.end() && all_passed > recorded->second) {
      std::printf("\n%s passes %d tests, the baseline records %d: raise it in %s.\n",
                  reader.c_str(), all_passed, recorded->second, arguments.baseline.c_str());
    }
  }
  return result;
}
