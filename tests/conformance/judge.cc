/*
 * Turns the outcome and output of one tolvane-xml run into a Verdict. The checks go from the most
 * serious to the most specific: how the process ended, then signs of a sanitizer report, then
 * unexpected exit codes, and last whether the answer suits the test's type and expected output.
 * The order matters, because a reader that rejects a bad document but also leaks memory must not
 * pass.
 */
#include "conformance/judge.h"

#include <string_view>

#include "platform/format.h"

namespace tolvane::conformance {

namespace {

using platform::Format;

// Bytes made readable on one line: control characters, quotes and backslashes escaped.
std::string Visible(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    // char may be signed; as unsigned, bytes from 0x80 up stay out of the control range and UTF-8
    // text is kept unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (u < 0x20 || u == 0x7F) {
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 15];
    } else {
      text += c;
    }
  }
  return text;
}

std::string FirstLine(std::string_view text) {
  const size_t end = text.find('\n');
  return std::string(text.substr(0, end == std::string_view::npos ? text.size() : end));
}

std::string OutputDifference(const std::string& expected, const std::string& got) {
  size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  // Up to 20 equal bytes are shown as context: a difference at byte 100 shows bytes 80 to 129 of
  // both texts. If one text is a prefix of the other, the position is the shorter one's length, so
  // both substr calls stay in range.
  const size_t from = at > 20 ? at - 20 : 0;
  return Format("canonical form differs at byte %d: expected \"%s\", got \"%s\"",
                static_cast<int64_t>(at), Visible(std::string_view(expected).substr(from, 50)),
                Visible(std::string_view(got).substr(from, 50)));
}

Verdict Fail(std::string reason, bool hard = false) {
  return Verdict{false, hard, std::move(reason)};
}

}  // namespace

Verdict Judge(const TestCase& test, const RunResult& run, const std::string* expected_output,
              double time_limit_seconds) {
  const ChildOutcome& outcome = run.outcome;
  switch (outcome.kind) {
    case ChildOutcome::Kind::kTimedOut:
      return Fail(Format("timed out after %d s", static_cast<int64_t>(time_limit_seconds)), true);
    case ChildOutcome::Kind::kNotStarted:
      return Fail("could not start tolvane-xml", true);
    case ChildOutcome::Kind::kSignaled:
      return Fail(Format("crashed with signal %d", outcome.code), true);
    case ChildOutcome::Kind::kExited:
      break;
  }
  const size_t report = run.err.find("Sanitizer");
  const size_t runtime_error = run.err.find("runtime error:");
  if (outcome.code == kSanitizerExitCode || report != std::string::npos ||
      runtime_error != std::string::npos) {
    // The message starts at "ERROR: " to drop the process number before it, else at "runtime
    // error:", else at the start of the text, which also covers the special exit code with nothing
    // printed.
    size_t at = run.err.find("ERROR: ");
    if (at == std::string::npos) at = runtime_error;
    if (at == std::string::npos) at = 0;
    return Fail("sanitizer report: " + FirstLine(std::string_view(run.err).substr(at)), true);
  }
  const std::string message = FirstLine(run.err);
  if (outcome.code != 0 && outcome.code != 1) {
    // 2 is an input the tool could not read (a broken unpack, say); anything else is not
    // an answer tolvane-xml gives.
    return Fail(Format("tolvane-xml exit code %d: %s", outcome.code, message), outcome.code != 2);
  }
  const bool accepted = outcome.code == 0;
  if (test.type == "not-wf") {
    return accepted ? Fail("accepted a document that is not well-formed") : Verdict{};
  }
  // Reached only with exit code 0 or 1 and no sanitizer report, so crashes still fail tests of
  // this type.
  if (test.type == "error") return Verdict{};  // either answer is right
  if (!accepted) return Fail("rejected: " + message);
  if (expected_output != nullptr && *expected_output != run.out) {
    return Fail(OutputDifference(*expected_output, run.out));
  }
  return Verdict{};
}

}  // namespace tolvane::conformance
