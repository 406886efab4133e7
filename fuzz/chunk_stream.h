// A read-only stream over memory that is not a memory stream: it hands out at most a
// given number of bytes per Read, so that the readers go through their buffered path and
// meet short reads. Made sequential it also hides its size and cannot seek, as a pipe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/stream.h"

namespace tolvane::fuzz {

class ChunkStream : public platform::Stream {
 public:
  ChunkStream(std::string_view bytes, int64_t chunk, bool sequential = false)
      : bytes_(bytes), chunk_(std::max<int64_t>(chunk, 1)), sequential_(sequential) {}

  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min({count, chunk_, static_cast<int64_t>(bytes_.size()) - position_});
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    if (sequential_) return -1;
    int64_t base = origin == platform::SeekOrigin::kBeginning ? 0
                   : origin == platform::SeekOrigin::kCurrent ? position_
                                                               : static_cast<int64_t>(bytes_.size());
    position_ = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(bytes_.size()));
    return position_;
  }
  int64_t Position() const override { return sequential_ ? -1 : position_; }
  int64_t Size() const override {
    return sequential_ ? -1 : static_cast<int64_t>(bytes_.size());
  }

 private:
  std::string_view bytes_;
  int64_t chunk_;
  bool sequential_;
  int64_t position_ = 0;
};

}  // namespace tolvane::fuzz
