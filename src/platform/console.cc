#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exception.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::platform {

namespace {

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw InOutError("I/O error: " + SystemErrorText(n < 0 ? errno : EIO));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void WriteLine(std::string_view text) {
  // One write per line: the report is small, and unbuffered output means a failing
  // console is noticed at the line that failed.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  WriteAll(line.data(), line.size());
}

bool ReadLine(std::string* line) {
  if (line) line->clear();
  char c;
  bool any = false;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    if (line) *line += c;
  }
}

}  // namespace tolvane::platform
