// Runs many short commands as child processes, a few at a time, each with a time limit,
// so that a reader that hangs or crashes on one test is recorded and the run goes on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tolvane::conformance {

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string out_file;           // receives standard output (created or truncated)
  std::string err_file;           // receives standard error
};

struct ChildOutcome {
  enum class Kind { kExited, kSignaled, kTimedOut, kNotStarted };
  Kind kind = Kind::kNotStarted;
  int code = 0;  // the exit code, or the signal's number
};

class ChildPool {
 public:
  ChildPool(int jobs, double time_limit_seconds);

  // Runs commands 0 .. count - 1: make(index, slot) gives the command for an index while
  // slot (0 .. jobs - 1) is free, done(index, slot, outcome) is called when it ended;
  // the slot is free again after done returns, so its files may be reused. A child that
  // passes the time limit is killed and reported as kTimedOut.
  void Run(size_t count, const std::function<ChildCommand(size_t index, int slot)>& make,
           const std::function<void(size_t index, int slot, const ChildOutcome&)>& done);

 private:
  int jobs_;
  double time_limit_seconds_;
};

}  // namespace tolvane::conformance
