/*
 * Gathers bytes in memory and passes them to a file descriptor in large blocks, with a stream
 * adapter in front that can turn CR LF into LF on the way. The adapter only appends to its Output,
 * so a write error may surface at a later flush. With line feeds only, Finish must follow the last
 * Write, or a final CR is lost.
 */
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
      // Emptied before the throw, or the destructor's Flush would send the same bytes again, even
      // those already taken.
      buffer_.clear();
      throw platform::InOutError(
          platform::Format("Cannot write the output. %s", platform::SystemErrorText(error_number)));
    }
    // The system may take only part of the bytes; the loop goes on with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
}

int64_t OutputStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  std::string_view bytes(static_cast<const char*>(buffer), static_cast<size_t>(count));
  // Counts bytes as taken, so a CR dropped below still counts in Position and Size.
  written_ += count;
  if (!line_feeds_only_) {
    out_.Write(bytes);
    return count;
  }
  if (held_cr_) {
    held_cr_ = false;
    if (bytes[0] != '\n') out_.Write('\r');
  }
  size_t start = 0;
  for (size_t cr = bytes.find('\r'); cr != std::string_view::npos; cr = bytes.find('\r', start)) {
    // What follows this CR is not known yet: "a\r" and then "\nb" go out as "a" and "\nb".
    if (cr + 1 == bytes.size()) {
      out_.Write(bytes.substr(start, cr - start));
      held_cr_ = true;
      return count;
    }
    // A CR before LF is dropped; a lone CR stays.
    out_.Write(bytes.substr(start, bytes[cr + 1] == '\n' ? cr - start : cr + 1 - start));
    start = cr + 1;
  }
  out_.Write(bytes.substr(start));
  return count;
}

void OutputStream::Finish() {
  if (held_cr_) out_.Write('\r');
  held_cr_ = false;
}

int64_t OutputStream::Seek(int64_t offset, platform::SeekOrigin origin) {
  // Only the questions a writer asks of a position: where it is now.
  if ((origin == platform::SeekOrigin::kCurrent && offset == 0) ||
      (origin == platform::SeekOrigin::kEnd && offset == 0) ||
      (origin == platform::SeekOrigin::kBeginning && offset == written_)) {
    return written_;
  }
  throw platform::InOutError("The output cannot seek.");
}

}  // namespace tolvane::xmltool
