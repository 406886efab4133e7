/*
 * Runs real shell commands through ChildPool and checks what its callbacks receive. One test
 * covers exit codes, signals, time limits with process groups, and standard input; the other
 * checks that a single slot still runs each command exactly once.
 */
#include "conformance/child_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvane::conformance {
namespace {

// A file that cannot be opened gives an empty string, which the wait for the grandchild below
// relies on.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChildPool, ReportsExitCodesSignalsAndHangs) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char folder[] = "/tmp/tolvane-pool-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string base = folder;
  const std::vector<std::vector<std::string>> commands = {
      {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
      {"/bin/sh", "-c", "kill -SEGV $$"},
      // A hang that started a child of its own: both must go at the time limit.
      {"/bin/sh", "-c", "sleep 30 & echo $! > '" + base + "/grandchild'; wait"},
      {"/bin/sh", "-c", "if read line; then exit 0; else exit 1; fi"},  // empty standard input
  };
  // Results are stored by index because children finish in a different order from the one they
  // start in.
  std::vector<ChildOutcome> outcomes(commands.size());
  std::vector<std::string> outs(commands.size()), errs(commands.size());
  // Four commands on three slots force one slot to be used again, and 0.5 s is far below the 30 s
  // sleep.
  ChildPool pool(3, 0.5);
  pool.Run(
      commands.size(),
      [&](size_t index, int slot) {
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, 3);
        return ChildCommand{commands[index], base + "/" + std::to_string(slot) + ".out",
                            base + "/" + std::to_string(slot) + ".err"};
      },
      [&](size_t index, int slot, const ChildOutcome& outcome) {
        outcomes[index] = outcome;
        // The files must be read here, before done returns, because the next command in this slot
        // truncates them.
        outs[index] = ReadAll(base + "/" + std::to_string(slot) + ".out");
        errs[index] = ReadAll(base + "/" + std::to_string(slot) + ".err");
      });
  EXPECT_EQ(outcomes[0].kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcomes[0].code, 3);
  EXPECT_EQ(outs[0], "out\n");
  EXPECT_EQ(errs[0], "err\n");
  EXPECT_EQ(outcomes[1].kind, ChildOutcome::Kind::kSignaled);
  EXPECT_EQ(outcomes[1].code, SIGSEGV);
  EXPECT_EQ(outcomes[2].kind, ChildOutcome::Kind::kTimedOut);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(ReadAll(base + "/grandchild").c_str()));
  // atoi gives 0 for an empty or missing file, so this also catches a shell that never wrote the
  // pid.
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // The kill takes effect asynchronously, so this polls up to 200 times 5 ms, about one second.
  for (int i = 0; i < 200 && !gone; ++i) {
    // Dead once it is reaped or a zombie waiting for whoever inherited it.
    const std::string stat = ReadAll("/proc/" + std::to_string(grandchild) + "/stat");
    // A line looks like "123 (sleep) Z 1 ...". The name may itself hold parentheses, so the state
    // is looked for after the last one; no parenthesis at all means the process entry has gone.
    const size_t close = stat.rfind(')');
    gone = close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
    if (!gone) ::usleep(5000);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(outcomes[3].kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcomes[3].code, 1);  // read fails at end of input
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST(ChildPool, RunsEveryCommandOnceWithOneSlot) {
  std::vector<int> seen(20, 0);
  ChildPool pool(1, 10);
  pool.Run(
      seen.size(),
      [&](size_t, int) {
        return ChildCommand{{"/bin/true"}, "/dev/null", "/dev/null"};
      },
      [&](size_t index, int, const ChildOutcome& outcome) {
        EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
        ++seen[index];
      });
  // A count of 0 would show a skipped command, 2 a repeated one.
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tolvane::conformance
