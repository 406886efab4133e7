/*
 * Checks Judge against a table of made-up runs, with no child process started. Exited and Ended
 * build the RunResult for a row, and the loop compares the whole verdict, including the exact
 * wording of its reason, so a changed message in Judge needs a change here too.
 */
#include "conformance/judge.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tolvane::conformance {
namespace {

// For a child that ended by itself; the texts default to empty, which suits rows where the exit
// code alone decides.
RunResult Exited(int code, std::string out = "", std::string err = "") {
  RunResult run;
  run.outcome.kind = ChildOutcome::Kind::kExited;
  run.outcome.code = code;
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

// For outcomes that Judge settles before it looks at the output, so both texts stay empty.
RunResult Ended(ChildOutcome::Kind kind, int code = 0) {
  RunResult run;
  run.outcome.kind = kind;
  run.outcome.code = code;
  return run;
}

TEST(Judge, VerdictsByTypeOutcomeAndOutput) {
  // The opening tag is 11 bytes long, at positions 0 to 10. The row with a line break after it
  // therefore differs at byte 11, and as that is less than 20, both texts are shown from their
  // start.
  const std::string expected = "<doc a=\"1\"></doc>";
  struct {
    const char* desc;
    const char* type;
    // Whether Judge gets the expected text or nullptr. The "error accepted" row sets it with
    // output that does not match, to show that such a test passes without a comparison.
    bool has_output;
    RunResult run;
    bool passed;
    // Separates ordinary failures from those that fail the run: exit code 2 is soft, while 3 is
    // hard even for a test that should be rejected.
    bool hard;
    const char* reason;
  } const kCases[] = {
      {"not-wf rejected", "not-wf", false, Exited(1, "", "t.xml:1:2: bad"), true, false, ""},
      {"not-wf accepted", "not-wf", false, Exited(0), false, false,
       "accepted a document that is not well-formed"},
      {"valid accepted", "valid", false, Exited(0, "<doc></doc>"), true, false, ""},
      {"invalid accepted", "invalid", false, Exited(0), true, false, ""},
      {"valid rejected", "valid", false, Exited(1, "", "t.xml:3:4: Too many elements closed.\n"),
       false, false, "rejected: t.xml:3:4: Too many elements closed."},
      {"output matches", "valid", true, Exited(0, expected), true, false, ""},
      {"output differs", "valid", true, Exited(0, "<doc a=\"1\">\n</doc>"), false, false,
       "canonical form differs at byte 11: expected \"<doc a=\\\"1\\\"></doc>\", got "
       "\"<doc a=\\\"1\\\">\\n</doc>\""},
      {"error either way", "error", false, Exited(1), true, false, ""},
      {"error accepted", "error", true, Exited(0, "whatever"), true, false, ""},
      {"unreadable input", "valid", false, Exited(2, "", "t.xml: Cannot open file\n"), false, false,
       "tolvane-xml exit code 2: t.xml: Cannot open file"},
      {"odd exit code", "not-wf", false, Exited(3), false, true, "tolvane-xml exit code 3: "},
      {"crash", "not-wf", false, Ended(ChildOutcome::Kind::kSignaled, SIGSEGV), false, true,
       "crashed with signal 11"},
      {"hang", "valid", false, Ended(ChildOutcome::Kind::kTimedOut), false, true,
       "timed out after 10 s"},
      {"not started", "valid", false, Ended(ChildOutcome::Kind::kNotStarted), false, true,
       "could not start tolvane-xml"},
      {"sanitizer exit code", "not-wf", false,
       Exited(kSanitizerExitCode, "",
              "=1=ERROR: AddressSanitizer: heap-buffer-overflow on address\nmore\n"),
       false, true, "sanitizer report: ERROR: AddressSanitizer: heap-buffer-overflow on address"},
      // A leak report comes after the answer, with whatever exit code the runtime chose.
      {"leak after rejecting", "not-wf", false,
       Exited(1, "", "t.xml: bad\n=2=ERROR: LeakSanitizer: detected memory leaks\n"), false, true,
       "sanitizer report: ERROR: LeakSanitizer: detected memory leaks"},
      {"undefined behaviour", "valid", false,
       Exited(0, "", "x.cc:12:5: runtime error: signed integer overflow\n"), false, true,
       "sanitizer report: runtime error: signed integer overflow"},
  };
  for (const auto& c : kCases) {
    // Adds the row's description to a failed check, since the checks share the same lines for all
    // rows.
    SCOPED_TRACE(c.desc);
    TestCase test;
    test.type = c.type;
    // The limit of 10 is used just for the text "timed out after 10 s"; no time is measured here.
    const Verdict verdict = Judge(test, c.run, c.has_output ? &expected : nullptr, 10);
    EXPECT_EQ(verdict.passed, c.passed);
    EXPECT_EQ(verdict.hard, c.hard);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

}  // namespace
}  // namespace tolvane::conformance
