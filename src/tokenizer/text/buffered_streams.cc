/*
 * Serves reads from a window of bytes kept in memory and refilled from a wrapped stream, and
 * presents caller-owned memory as a stream. Read drains the window and refills it once the cursor
 * reaches its end; Seek moves the cursor inside the window, or empties it and moves the wrapped
 * stream. Both depend on stream_position_ being the wrapped stream's offset at the window's end,
 * so nothing else may move that stream in between.
 */
#include "tokenizer/text/buffered_streams.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::text {

// --- BufferedReadStream ------------------------------------------------------------------

namespace {
// Runs in the initializer of stream_, the first member declared, so a null pointer throws before
// the next initializers call Position() and Size() on it.
platform::Stream* RequireStream(platform::Stream* stream) {
  if (!stream) throw BufferedReadStreamError(messages::kBufferedStreamNeedsStream);
  return stream;
}
}  // namespace

// The size is asked for once, so bytes appended to the wrapped stream later are not seen. A
// buffer_size of zero or less allocates nothing and makes reads return 0.
BufferedReadStream::BufferedReadStream(platform::Stream* stream, int32_t buffer_size)
    : stream_(RequireStream(stream)),
      stream_position_(stream->Position()),
      stream_size_(stream->Size()),
      temp_buffer_(static_cast<size_t>(std::max<int32_t>(buffer_size, 0))),
      buffer_size_(buffer_size) {}

void BufferedReadStream::FillTempBuffer() {
  if (temp_buffer_position_ != temp_buffer_used_length_) return;
  // Without a flush block the consumed window is dropped and the next block lands at offset 0.
  // With one held the block is appended: blocks of 4096 over 5000 bytes give a first fill of 4096,
  // then 904 more at offset 4096, and the vector grows to 5000.
  if (block_flush_temp_buffer_ == 0) {
    temp_buffer_position_ = 0;
    temp_buffer_used_length_ = 0;
  }
  int64_t n = buffer_size_;
  const int64_t rest = stream_size_ - stream_position_;
  if (rest < n) n = rest;
  if (n <= 0) return;
  const size_t needed = static_cast<size_t>(temp_buffer_position_) + static_cast<size_t>(n);
  if (temp_buffer_.size() < needed) temp_buffer_.resize(needed);
  stream_->ReadBuffer(temp_buffer_.data() + temp_buffer_position_, n);
  // The counters move after ReadBuffer has returned, so if it throws, Position() is unchanged.
  stream_position_ += n;
  temp_buffer_used_length_ += static_cast<int32_t>(n);
}

int64_t BufferedReadStream::Read(void* buffer, int64_t count) {
  if (count < 0) return 0;
  int64_t delivered = 0;
  for (;;) {
    FillTempBuffer();
    const int64_t m =
        std::min<int64_t>(temp_buffer_used_length_ - temp_buffer_position_, count - delivered);
    if (m <= 0) return delivered;
    std::memcpy(static_cast<char*>(buffer) + delivered, temp_buffer_.data() + temp_buffer_position_,
                static_cast<size_t>(m));
    temp_buffer_position_ += static_cast<int32_t>(m);
    delivered += m;
    // The 8-bit build delivers the whole count in one call unless the data ends; a loop,
    // not a call per block, so that a large read over small blocks needs no deep stack.
    if constexpr (platform::kEightBit) {
      if (delivered < count) continue;
    }
    return delivered;
  }
}

int64_t BufferedReadStream::Write(const void*, int64_t) {
  throw BufferedReadStreamError(messages::kBufferedStreamCannotWrite);
}

int64_t BufferedReadStream::Seek(int64_t offset, platform::SeekOrigin origin) {
  // With 4096 bytes held and stream_position_ at 8192 the window starts at 4096: a seek to 5000
  // sets the cursor to 904, one to 100 empties the window. A target of exactly 8192 stays inside,
  // and the next read refills.
  const int64_t window_start = stream_position_ - temp_buffer_used_length_;
  const int64_t logical = window_start + temp_buffer_position_;
  int64_t target;
  switch (origin) {
    case platform::SeekOrigin::kCurrent:
      if (offset == 0) return logical;
      target = logical + offset;
      break;
    case platform::SeekOrigin::kEnd:
      target = stream_size_ + offset;
      break;
    default:
      target = offset;
      break;
  }
  if (window_start > target) {
    stream_position_ = stream_->Seek(target, platform::SeekOrigin::kBeginning);
    temp_buffer_used_length_ = 0;
    temp_buffer_position_ = 0;
    return stream_position_;
  }
  // A target beyond the window would leave the cursor past the valid bytes and the next
  // refill would read from the wrong place, so such a seek empties the window and moves
  // the wrapped stream instead.
  if (target > stream_position_) {
    stream_position_ = stream_->Seek(target, platform::SeekOrigin::kBeginning);
    temp_buffer_used_length_ = 0;
    temp_buffer_position_ = 0;
    return stream_position_;
  }
  temp_buffer_position_ = static_cast<int32_t>(target - window_start);
  return window_start + temp_buffer_position_;
}

// --- VirtualMemoryStream -----------------------------------------------------------------

void VirtualMemoryStream::SetView(const void* memory, int64_t size) {
  memory_ = static_cast<const char*>(memory);
  size_ = size;
}

void VirtualMemoryStream::SetBuffer(const ByteArray& buffer) {
  if (buffer.empty()) {
    SetView(nullptr, 0);
  } else {
    SetView(buffer.data(), static_cast<int64_t>(buffer.size()));
  }
}

void VirtualMemoryStream::SetString(std::u16string_view text) {
  static_assert(std::endian::native == std::endian::little,
                "a string's code units are viewed as UTF-16 LE bytes");
  if (text.empty()) {
    SetView(nullptr, 0);
  } else {
    // The view is measured in bytes: three code units give a size of 6.
    SetView(text.data(), static_cast<int64_t>(text.size() * 2));
  }
}

void VirtualMemoryStream::SetString_UTF8(std::string_view text) {
  if (text.empty()) {
    SetView(nullptr, 0);
  } else {
    SetView(text.data(), static_cast<int64_t>(text.size()));
  }
}

int64_t VirtualMemoryStream::Write(const void*, int64_t) {
  throw platform::Exception(messages::kVirtualMemoryStreamCannotWrite);
}

}  // namespace tolvane::text
