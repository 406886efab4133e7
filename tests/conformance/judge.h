// Whether one run of tolvane-xml on one test passed, and why not. A crash, a hang or a
// sanitizer report is a hard failure: it fails the conformance run whatever the counts.
#pragma once

#include <string>

#include "conformance/catalogue.h"
#include "conformance/child_pool.h"

namespace tolvane::conformance {

// Sanitizer runtimes are told to exit with this code after a report, so that a report
// is told apart from a reader's "not well-formed" (1).
inline constexpr int kSanitizerExitCode = 86;

struct Verdict {
  bool passed = true;
  bool hard = false;
  std::string reason;  // empty when passed
};

struct RunResult {
  ChildOutcome outcome;
  std::string out;  // standard output: the canonical form when accepted
  std::string err;  // standard error, with the suite's folder already cut from file names
};

// expected_output is the test's canonical form (read by the caller), or nullptr when the
// test has none.
Verdict Judge(const TestCase& test, const RunResult& run, const std::string* expected_output,
              double time_limit_seconds);

}  // namespace tolvane::conformance
