#include "xml/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/format.h"
#include "platform/stream.h"
#include "xml/drivers.h"
#include "xml/sequential_input.h"

namespace tolvane::xmltool {

namespace {

void LoadStandardInput(platform::MemoryStream& stream) {
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw platform::InOutError(
          platform::Format("Cannot read the standard input. %s", platform::SystemErrorText(errno)));
    }
    stream.WriteBuffer(buffer, n);
  }
  stream.SetPosition(0);
}

// Diagnostics are one line each; some messages carry line breaks of their own. Any other
// control character (in a file name, say) is escaped as --events writes it, so that a
// diagnostic never moves the terminal's cursor or rings its bell.
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line.push_back(' ');
    } else {
      const size_t end = text.find_first_of("\r\n", i);
      const size_t stop = end == std::string::npos ? text.size() : end;
      line += platform::MessageText(std::string_view(text).substr(i, stop - i), stop - i);
      i = stop - 1;
    }
  }
  return line;
}

}  // namespace

int RunFile(const Options& options, const std::string& file, Output& out, std::string& error) {
  // The SAX readers read a file, a pipe or the standard input as it comes, block by block,
  // so that their memory does not grow with the input; the documents are built whole anyway
  // and get the input in memory (as does anything else that cannot seek), so a read error
  // is told apart from a parse error before they start.
  // What cannot seek reaches the tokenizer family's SAX parser as it is (its text reader
  // reads such a stream in sequence); the compact document gets it through a
  // SequentialInput, which keeps the recent bytes' line count for its error positions.
  const bool events_only =
      options.reader == ReaderKind::kSax || options.reader == ReaderKind::kCompactSax;
  const bool compact_sax = options.reader == ReaderKind::kCompactSax;
  std::unique_ptr<platform::Stream> input;
  try {
    if (file == "-" && events_only) {
      const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) {
        throw platform::InOutError(platform::Format("Cannot read the standard input. %s",
                                                    platform::SystemErrorText(errno)));
      }
      auto stream = std::make_unique<platform::FileStream>(fd, file);
      if (compact_sax && stream->Size() < 0) {
        input = std::make_unique<SequentialInput>(std::move(stream));
      } else {
        input = std::move(stream);
      }
    } else if (file == "-") {
      auto memory = std::make_unique<platform::MemoryStream>();
      LoadStandardInput(*memory);
      input = std::move(memory);
    } else {
      auto stream = std::make_unique<platform::FileStream>(file, platform::FileMode::kOpenRead);
      struct stat st;
      const bool regular = ::fstat(stream->Handle(), &st) == 0 && S_ISREG(st.st_mode);
      if (events_only && (regular || !compact_sax)) {
        input = std::move(stream);
      } else if (compact_sax) {
        input = std::make_unique<SequentialInput>(std::move(stream));
      } else {
        auto memory = std::make_unique<platform::MemoryStream>();
        memory->LoadFromStream(*stream);
        memory->SetPosition(0);
        input = std::move(memory);
      }
    }
  } catch (const platform::Exception& e) {
    error = platform::Format("%s: %s", file, e.what());
    return 2;
  }
  try {
    switch (options.reader) {
      case ReaderKind::kCompactDom:
      case ReaderKind::kCompactSax:
        return RunCompact(options, *input, file, out, error);
      case ReaderKind::kSax:
        return RunSax(options, *input, file, out, error);
      case ReaderKind::kPdom:
        return RunPdom(options, *input, file, out, error);
    }
    return 2;
  } catch (const std::bad_alloc&) {
    error = platform::Format("%s: out of memory", file);
    return 1;
  }
}

namespace {

// Whether two paths name the same file (both exist and are one inode).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens (creates or truncates) an output file; -1 with the reason in error when it cannot.
int CreateOutput(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = platform::Format("tolvane-xml: Cannot create file \"%s\". %s", path,
                             platform::SystemErrorText(errno));
  }
  return fd;
}

// Where each input's output goes: one descriptor for all of them (standard output, -o
// FILE, or the null device for -q), or one file per input in the -o folder.
class Destinations {
 public:
  ~Destinations() {
    if (shared_fd_ > 2) ::close(shared_fd_);
  }
  // Checks the options against the file system; false with the usage error in error.
  bool Open(const Options& options, int out_fd, std::string& error) {
    options_ = &options;
    if (options.OutputPerFile() && !options.quiet) {
      struct stat st;
      if (::stat(options.output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = platform::Format("tolvane-xml: -o %s: with several files it names a folder",
                                 options.output);
        return false;
      }
      for (size_t i = 0; i < options.files.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (BaseName(options.files[i]) == BaseName(options.files[j])) {
            error = platform::Format("tolvane-xml: %s and %s would both be written to %s/%s",
                                     options.files[j], options.files[i], options.output,
                                     BaseName(options.files[i]));
            return false;
          }
        }
        if (SameFile(options.files[i], PerFilePath(options.files[i]))) {
          error = platform::Format("tolvane-xml: -o %s would overwrite the input %s",
                                   options.output, options.files[i]);
          return false;
        }
      }
      return true;
    }
    if (options.quiet) {
      shared_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (shared_fd_ < 0) {
        error = platform::Format("tolvane-xml: Cannot open file \"/dev/null\". %s",
                                 platform::SystemErrorText(errno));
        return false;
      }
    } else if (!options.output.empty()) {
      for (const std::string& file : options.files) {
        if (SameFile(file, options.output)) {
          error = platform::Format("tolvane-xml: -o %s would overwrite the input %s",
                                   options.output, file);
          return false;
        }
      }
      shared_fd_ = CreateOutput(options.output, error);
      if (shared_fd_ < 0) return false;
    } else {
      shared_fd_ = out_fd;
    }
    return true;
  }
  bool PerFile() const { return shared_fd_ < 0; }
  int SharedFd() const { return shared_fd_; }
  std::string PerFilePath(const std::string& file) const {
    return options_->output + "/" + BaseName(file);
  }

 private:
  const Options* options_ = nullptr;
  int shared_fd_ = -1;
};

void WriteDiagnostic(Output& err, const std::string& error) {
  err.Write(OneLine(error));
  err.Write('\n');
  err.Flush();
}

}  // namespace

int RunTool(int argc, const char* const* argv, int out_fd, int err_fd) {
  Output err(err_fd);
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    err.Write(platform::Format("tolvane-xml: %s\nTry 'tolvane-xml --help'.\n", error));
    err.Flush();
    return 2;
  }
  if (options.help || options.version) {
    Output out(out_fd);
    out.Write(options.help ? std::string(kHelpText) : VersionText());
    try {
      out.Flush();
    } catch (const platform::InOutError& e) {
      err.Write(platform::Format("tolvane-xml: %s\n", e.what()));
      try {
        err.Flush();
      } catch (const platform::InOutError&) {
      }
      return 2;
    }
    return 0;
  }
  Destinations destinations;
  if (!destinations.Open(options, out_fd, error)) {
    WriteDiagnostic(err, error);
    return 2;
  }
  int result = 0;
  try {
    if (destinations.PerFile()) {
      for (const std::string& file : options.files) {
        const std::string path = destinations.PerFilePath(file);
        error.clear();
        int code = 0;
        const int fd = CreateOutput(path, error);
        if (fd < 0) {
          code = 2;
        } else {
          try {
            Output out(fd);
            code = RunFile(options, file, out, error);
            if (code == 0) out.Flush();
          } catch (...) {
            ::close(fd);
            ::unlink(path.c_str());
            throw;
          }
          if (::close(fd) != 0 && code == 0) {
            error = platform::Format("tolvane-xml: Cannot write the output. %s",
                                     platform::SystemErrorText(errno));
            code = 2;
          }
          // A document cut short by an error is not left behind as if it were whole.
          if (code != 0) ::unlink(path.c_str());
        }
        if (code != 0) WriteDiagnostic(err, error);
        result = std::max(result, code);
      }
      return result;
    }
    Output out(destinations.SharedFd());
    for (const std::string& file : options.files) {
      error.clear();
      const int code = RunFile(options, file, out, error);
      if (code != 0) {
        // Output so far goes first, so that it stands before the diagnostic in a terminal.
        out.Flush();
        WriteDiagnostic(err, error);
      }
      result = std::max(result, code);
    }
    out.Flush();
  } catch (const platform::InOutError& e) {
    err.Write(platform::Format("tolvane-xml: %s\n", e.what()));
    try {
      err.Flush();
    } catch (const platform::InOutError&) {
    }
    return 2;
  }
  return result;
}

}  // namespace tolvane::xmltool
