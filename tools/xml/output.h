// Buffered output to a file descriptor (standard output by default). A failed write is an
// InOutError, so that a full disk or a closed pipe is reported instead of lost.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::xmltool {

class Output {
 public:
  explicit Output(int fd = 1) : fd_(fd) {}
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushSize) Flush();
  }
  void Write(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushSize) Flush();
  }
  // Writes what is buffered; throws platform::InOutError when the system refuses.
  void Flush();

 private:
  static constexpr size_t kFlushSize = 1 << 16;
  int fd_;
  std::string buffer_;
};

}  // namespace tolvane::xmltool
