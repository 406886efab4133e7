/*
 * Starts commands as child processes and polls them from the calling thread until each has ended.
 * A pass of Run first fills free slots, taking a command from make and handing it to Start, then
 * checks the running children without blocking, kills those past the time limit and gives each
 * outcome to done. A slot is refilled only on a later pass, after done has returned, which is what
 * lets callers name output files by slot.
 */
#include "conformance/child_pool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::conformance {

namespace {

double Now() {
  // The monotonic clock is not moved by setting the system time, so such a change cannot make a
  // child look overdue.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

pid_t Start(const ChildCommand& command) {
  // These pointers borrow the strings in command, which must live until posix_spawn returns.
  std::vector<char*> args;
  for (const std::string& arg : command.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn rather than fork: it does not copy the page tables of this process, which
  // under AddressSanitizer are large enough to make fork the cost of a whole run.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, command.out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, command.err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a hung command dies with everything it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // The error comes back as the return value, and pid may be left unspecified then, so it is set
  // to -1 again for Run to test.
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

// With zero slots Run could start nothing and would loop for ever, hence at least one.
ChildPool::ChildPool(int jobs, double time_limit_seconds)
    : jobs_(jobs < 1 ? 1 : jobs), time_limit_seconds_(time_limit_seconds) {}

void ChildPool::Run(size_t count, const std::function<ChildCommand(size_t index, int slot)>& make,
                    const std::function<void(size_t index, int slot, const ChildOutcome&)>& done) {
  struct Slot {
    pid_t pid = 0;
    size_t index = 0;
    double started = 0;
    bool killed = false;
  };
  std::vector<Slot> slots(static_cast<size_t>(jobs_));
  size_t next = 0;
  int running = 0;
  while (next < count || running > 0) {
    for (size_t s = 0; s < slots.size() && next < count; ++s) {
      if (slots[s].pid != 0) continue;
      const ChildCommand command = make(next, static_cast<int>(s));
      const pid_t pid = Start(command);
      if (pid < 0) {
        done(next, static_cast<int>(s), ChildOutcome{});
      } else {
        slots[s] = Slot{pid, next, Now(), false};
        ++running;
      }
      ++next;
    }
    bool reaped = false;
    for (size_t s = 0; s < slots.size(); ++s) {
      Slot& slot = slots[s];
      if (slot.pid == 0) continue;
      int status = 0;
      const pid_t result = ::waitpid(slot.pid, &status, WNOHANG);
      if (result == 0) {
        // The child leads its own group, so its negated pid signals the whole group. The slot
        // stays busy until a later waitpid collects the child.
        if (!slot.killed && Now() - slot.started > time_limit_seconds_) {
          ::kill(-slot.pid, SIGKILL);
          slot.killed = true;
        }
        continue;
      }
      if (result < 0 && errno == EINTR) continue;
      ChildOutcome outcome;
      // Tested before the status, since a child killed here ends by SIGKILL and would otherwise be
      // reported as kSignaled with code 9.
      if (slot.killed) {
        outcome.kind = ChildOutcome::Kind::kTimedOut;
      } else if (result > 0 && WIFEXITED(status)) {
        outcome.kind = ChildOutcome::Kind::kExited;
        outcome.code = WEXITSTATUS(status);
      } else if (result > 0 && WIFSIGNALED(status)) {
        outcome.kind = ChildOutcome::Kind::kSignaled;
        outcome.code = WTERMSIG(status);
      }
      const size_t index = slot.index;
      slot.pid = 0;
      --running;
      reaped = true;
      done(index, static_cast<int>(s), outcome);
    }
    // After a reap there is no pause, so the freed slot is refilled at once.
    if (!reaped && running > 0) {
      const timespec pause{0, 500000};  // 0.5 ms: short next to a test, cheap to poll
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace tolvane::conformance
