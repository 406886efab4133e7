// Runs a program as a child process in a given folder with no standard input and
// collects its exit code, standard output and standard error. Shared by the tool tests.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A fresh folder under TMPDIR (or /tmp), removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolvane-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// How the child's surroundings differ from a plain run, as a shell would set them up.
enum class ChildOutput {
  kFile,        // standard output into a file (ChildResult::out)
  kClosedPipe,  // standard output into a pipe nobody reads any more
};
struct ChildLimits {
  ChildOutput output = ChildOutput::kFile;
  rlim_t file_size = RLIM_INFINITY;  // ulimit -f, in bytes
  // Standard error on a terminal (a pseudo-terminal, read into ChildResult::err) instead of
  // a file, for output that a program shows only to a person watching.
  bool error_terminal = false;
};

inline ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                            const ChildLimits& limits = {}) {
  ChildResult result;
  const std::string out_file = folder + "/.child.out", err_file = folder + "/.child.err";
  // The terminal's side for the child is opened here, before the child exists: a read of
  // the other side fails at once while no process has it open.
  int terminal = -1, terminal_side = -1;
  if (limits.error_terminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::fcntl(terminal, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(terminal) != 0 ||
        ::unlockpt(terminal) != 0) {
      return result;
    }
    terminal_side = ::open(::ptsname(terminal), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal_side < 0) return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = limits.error_terminal
                        ? terminal_side
                        : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    // The signals as a shell leaves them: a program that wants them ignored says so.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    if (limits.output == ChildOutput::kClosedPipe) {
      int ends[2];
      if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(127);
      ::close(ends[0]);
      ::close(ends[1]);
    }
    if (limits.file_size != RLIM_INFINITY) {
      rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = limits.file_size;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (terminal >= 0) {
    ::close(terminal_side);
    // Read as it comes, so that the child never waits on a full terminal; the read fails
    // (EIO) once the child has closed its side.
    char buffer[4096];
    for (ssize_t n; pid > 0 && (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
      result.err.append(buffer, static_cast<size_t>(n));
    }
    ::close(terminal);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = ReadWholeFile(out_file);
  if (terminal < 0) result.err = ReadWholeFile(err_file);
  ::unlink(out_file.c_str());
  ::unlink(err_file.c_str());
  return result;
}

}  // namespace tolvane::testing
