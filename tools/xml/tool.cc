#include "xml/tool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/format.h"
#include "platform/stream.h"
#include "xml/drivers.h"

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

// Diagnostics are one line each; some messages carry line breaks of their own.
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line.push_back(' ');
    } else {
      line.push_back(text[i]);
    }
  }
  return line;
}

}  // namespace

int RunFile(const Options& options, const std::string& file, Output& out, std::string& error) {
  // Every reader gets the whole input in memory: the same bytes for each of them, and a
  // read error is told apart from a parse error before any reader starts.
  platform::MemoryStream input;
  try {
    if (file == "-") {
      LoadStandardInput(input);
    } else {
      input.LoadFromFile(file);
    }
  } catch (const platform::Exception& e) {
    error = platform::Format("%s: %s", file, e.what());
    return 2;
  }
  try {
    switch (options.reader) {
      case ReaderKind::kCompactDom:
      case ReaderKind::kCompactSax:
        return RunCompact(options, input, file, out, error);
      case ReaderKind::kSax:
        return RunSax(options, input, file, out, error);
      case ReaderKind::kPdom:
        return RunPdom(options, input, file, out, error);
    }
    return 2;
  } catch (const std::bad_alloc&) {
    error = platform::Format("%s: out of memory", file);
    return 1;
  }
}

int RunTool(int argc, const char* const* argv, int out_fd, int err_fd) {
  Output out(out_fd);
  Output err(err_fd);
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    err.Write(platform::Format("tolvane-xml: %s\nTry 'tolvane-xml --help'.\n", error));
    err.Flush();
    return 2;
  }
  if (options.help) {
    out.Write(kHelpText);
    try {
      out.Flush();
    } catch (const platform::InOutError&) {
      return 2;
    }
    return 0;
  }
  int result = 0;
  try {
    for (const std::string& file : options.files) {
      error.clear();
      const int code = RunFile(options, file, out, error);
      if (code != 0) {
        // Output so far goes first, so that it stands before the diagnostic in a terminal.
        out.Flush();
        err.Write(OneLine(error));
        err.Write('\n');
        err.Flush();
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
