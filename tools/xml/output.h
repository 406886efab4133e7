// Buffered output to a file descriptor (standard output by default). A failed write is an
// InOutError, so that a full disk or a closed pipe is reported instead of lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream.h"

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

// A write-only stream onto an Output, so that a document is saved straight to the output
// as it is written rather than into memory first. It cannot read or seek; Position and
// Size give the number of bytes taken. With line_feeds_only every CR LF pair goes out as
// LF, also when a pair is split between two writes; Finish writes a CR still held back.
class OutputStream : public platform::Stream {
 public:
  explicit OutputStream(Output& out, bool line_feeds_only = false)
      : out_(out), line_feeds_only_(line_feeds_only) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
  int64_t Position() const override { return written_; }
  int64_t Size() const override { return written_; }
  void Finish();

 private:
  Output& out_;
  bool line_feeds_only_;
  bool held_cr_ = false;
  int64_t written_ = 0;
};

}  // namespace tolvane::xmltool
