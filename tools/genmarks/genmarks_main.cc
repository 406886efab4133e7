// tolvane-genmarks: writes a marks data packet for the benchmark. The file appears under
// its name only when it is complete (written beside it, then renamed), so an interrupted
// run never leaves a truncated marks.sml that `make` would take for a finished one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "genmarks/marks_generator.h"

namespace {

using tolvane::genmarks::MarksGenerator;
using tolvane::genmarks::MarksSettings;

constexpr char kUsage[] =
    "usage: tolvane-genmarks [--rows N] [--seed S] [--output FILE] [--force]\n"
    "  --rows N       number of ROW elements (default %lld, about 40 MB)\n"
    "  --seed S       seed of the generator (default %llu); the same seed and row\n"
    "                 count give the same bytes on every machine\n"
    "  --output FILE  file to write (default marks.sml)\n"
    "  --force        replace FILE when it exists\n";

// Progress is shown once the file passes this size.
constexpr size_t kProgressFrom = 4u << 20;
constexpr size_t kPiece = 1u << 20;

void PrintUsage(std::FILE* to) {
  std::fprintf(to, kUsage, static_cast<long long>(tolvane::genmarks::kDefaultRows),
               static_cast<unsigned long long>(tolvane::genmarks::kDefaultSeed));
}

int BadArguments(std::string_view why) {
  std::fprintf(stderr, "tolvane-genmarks: %.*s\n", static_cast<int>(why.size()), why.data());
  PrintUsage(stderr);
  return 2;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

int Fail(const std::string& what, int error_number) {
  std::fprintf(stderr, "tolvane-genmarks: %s: %s\n", what.c_str(), std::strerror(error_number));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe or a file-size limit fails the write (EPIPE, EFBIG), which is reported
  // with its reason, instead of ending the program by a signal with a partial file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  MarksSettings settings;
  std::string output = "marks.sml";
  bool force = false;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_inline_value = false;
    if (arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline_value = true;
      }
    }
    auto take_value = [&]() -> bool {
      if (has_inline_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return Fail("cannot write the output", errno);
      }
      return 0;
    } else if (arg == "--force" && !has_inline_value) {
      force = true;
    } else if (arg == "--rows") {
      if (!take_value()) return BadArguments("--rows needs a value");
      if (!ParseNumber(value, settings.rows))
        return BadArguments("--rows needs a whole number >= 0");
    } else if (arg == "--seed") {
      if (!take_value()) return BadArguments("--seed needs a value");
      if (!ParseNumber(value, settings.seed))
        return BadArguments("--seed needs a whole number >= 0");
    } else if (arg == "--output") {
      if (!take_value()) return BadArguments("--output needs a file name");
      if (value.empty()) return BadArguments("--output needs a file name");
      output = std::string(value);
    } else {
      return BadArguments("unknown argument '" + std::string(argv[i]) + "'");
    }
  }

  if (!force && ::access(output.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "tolvane-genmarks: %s exists; use --force to replace it\n",
                 output.c_str());
    return 1;
  }

  const std::string temp = output + ".part" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create " + temp, errno);

  MarksGenerator generator(settings);
  std::string piece;
  size_t written = 0;
  int last_percent = -1;  // the percentage on the terminal's line, -1 before the first
  // Progress is redrawn on a terminal only: in a log or a pipe a line per step would be
  // noise, so there the final line is all a big file reports.
  const bool tty = ::isatty(STDERR_FILENO);
  while (true) {
    piece.clear();
    if (!generator.Next(piece, kPiece)) break;
    if (!WriteAll(fd, piece)) {
      const int error_number = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail("cannot write " + temp, error_number);
    }
    written += piece.size();
    if (tty && written >= kProgressFrom) {
      const int percent =
          generator.RowCount() == 0
              ? 100
              : static_cast<int>(generator.RowsWritten() * 100 / generator.RowCount());
      if (percent != last_percent) {
        std::fprintf(stderr, "\rwriting %s: %3d%% (%.1f MB)", output.c_str(), percent,
                     written / 1048576.0);
        last_percent = percent;
      }
    }
  }
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temp.c_str());
    return Fail("cannot write " + temp, error_number);
  }

  // Without --force link() refuses an existing target, so a file that appeared while
  // we wrote is not replaced either; on a file system without hard links the check
  // above has to do.
  int placed;
  if (force) {
    placed = ::rename(temp.c_str(), output.c_str());
  } else {
    placed = ::link(temp.c_str(), output.c_str());
    if (placed == 0) {
      ::unlink(temp.c_str());
    } else if (errno != EEXIST) {
      placed = ::rename(temp.c_str(), output.c_str());
    }
  }
  if (placed != 0) {
    const int error_number = errno;
    ::unlink(temp.c_str());
    if (error_number == EEXIST) {
      std::fprintf(stderr, "tolvane-genmarks: %s exists; use --force to replace it\n",
                   output.c_str());
      return 1;
    }
    return Fail("cannot create " + output, error_number);
  }
  if (written >= kProgressFrom) {
    std::fprintf(stderr, "%swrote %s: %lld rows, %zu bytes\n", last_percent >= 0 ? "\n" : "",
                 output.c_str(),
                 static_cast<long long>(generator.RowsWritten()), written);
  }
  return 0;
}
