// Streams and conditions that fail the way real I/O fails, for the fault tests of every
// load and save entry point: a source whose reads stop delivering in the middle (as a
// file stream does when read() fails: it returns 0 while the size promised more), a
// target that fills up (as a full disk: write() stops taking bytes), and a file-size limit
// that makes writes to real files fail with EFBIG.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/stream.h"

namespace tolvane::robustness {

// Delivers the first fail_at bytes of data, then nothing; Size() still reports all of it.
class FailingReadStream : public platform::Stream {
 public:
  FailingReadStream(std::string data, int64_t fail_at)
      : data_(std::move(data)), fail_at_(fail_at) {}

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t end = std::min<int64_t>(fail_at_, static_cast<int64_t>(data_.size()));
    const int64_t n = std::max<int64_t>(0, std::min(count, end - position_));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    const int64_t base = origin == platform::SeekOrigin::kBeginning ? 0
                         : origin == platform::SeekOrigin::kCurrent
                             ? position_
                             : static_cast<int64_t>(data_.size());
    position_ = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(data_.size()));
    return position_;
  }
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string data_;
  int64_t fail_at_;
  int64_t position_ = 0;
};

// Takes the first capacity bytes written, then no more (Write returns what fit).
class FullDiskStream : public platform::Stream {
 public:
  explicit FullDiskStream(int64_t capacity) : capacity_(capacity) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, capacity_ - size()));
    written_.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
  }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    // Writers only ever ask for the position.
    return origin == platform::SeekOrigin::kBeginning ? offset : size() + offset;
  }
  int64_t Position() const override { return size(); }
  int64_t Size() const override { return size(); }
  const std::string& Written() const { return written_; }

 private:
  int64_t size() const { return static_cast<int64_t>(written_.size()); }
  int64_t capacity_;
  std::string written_;
};

// While alive, files of this process cannot grow beyond limit bytes: a write past it
// fails with EFBIG, which is what a full disk looks like to the program (SIGXFSZ is
// ignored so that the write returns the error).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_;
  sighandler_t old_handler_;
};

}  // namespace tolvane::robustness
