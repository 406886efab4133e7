#include "xml/output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/exception.h"
#include "platform/format.h"
#include "platform/stream.h"

namespace tolvane::xmltool {

Output::~Output() {
  // A destructor must not throw; callers that care flush explicitly first.
  try {
    Flush();
  } catch (const platform::Exception&) {
  }
}

void Output::Flush() {
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      buffer_.clear();
      throw platform::InOutError(
          platform::Format("Cannot write the output. %s", platform::SystemErrorText(error_number)));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
}

}  // namespace tolvane::xmltool
