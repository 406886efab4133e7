// The two byte streams under the text reader: a block-buffered read stream over any other
// stream, which can hold on to everything read so far so that decoding can restart at the
// start of a document, and a read-only view over memory that belongs to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::text {

// A growable byte array, as handed to the load-from-buffer entry points.
using ByteArray = std::vector<uint8_t>;

TOLVANE_EXCEPTION(BufferedReadStreamError, platform::Exception);

// Reads the wrapped stream (never owned, never closed here) in blocks of buffer_size bytes.
// The window of bytes held in memory covers the current block, or, while a flush block is
// held, everything read since the block began; a seek inside the window costs no reading.
class BufferedReadStream : public platform::Stream {
 public:
  // Throws BufferedReadStreamError when stream is null.
  BufferedReadStream(platform::Stream* stream, int32_t buffer_size);

  // At most what is left of the current block after at most one refill (the 8-bit build
  // loops until count bytes are delivered or the data ends); 0 for a negative count.
  int64_t Read(void* buffer, int64_t count) override;
  // Always throws BufferedReadStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
  // The logical position: the window's start plus the cursor.
  int64_t Position() const override {
    return stream_position_ - temp_buffer_used_length_ + temp_buffer_position_;
  }
  int64_t Size() const override { return stream_size_; }

  void BlockFlushTempBuffer() { ++block_flush_temp_buffer_; }
  void UnblockFlushTempBuffer() {
    if (block_flush_temp_buffer_ > 0) --block_flush_temp_buffer_;
  }

  // Inspection of the window, for tests and diagnostics.
  int64_t StreamPosition() const { return stream_position_; }
  int32_t TempBufferPosition() const { return temp_buffer_position_; }
  int32_t TempBufferUsedLength() const { return temp_buffer_used_length_; }
  int32_t TempBufferAllocLength() const { return static_cast<int32_t>(temp_buffer_.size()); }
  int32_t FlushBlockCount() const { return block_flush_temp_buffer_; }
  int32_t BufferSize() const { return buffer_size_; }

 private:
  void FillTempBuffer();

  platform::Stream* stream_;
  int64_t stream_position_;
  int64_t stream_size_;
  std::vector<uint8_t> temp_buffer_;
  int32_t temp_buffer_position_ = 0;
  int32_t temp_buffer_used_length_ = 0;
  int32_t block_flush_temp_buffer_ = 0;
  int32_t buffer_size_;
};

// A read-only memory stream over memory the caller owns and keeps alive and unchanged
// while the stream is used. Nothing is ever copied.
class VirtualMemoryStream : public platform::CustomMemoryStream {
 public:
  VirtualMemoryStream() = default;

  // Sets the view and leaves the position as it is (SetPointer moves it to 0); the
  // setters below all keep the position this way.
  void SetView(const void* memory, int64_t size);
  // All bytes of buffer; the empty view when it is empty.
  void SetBuffer(const ByteArray& buffer);
  // The code units of text as they lie in memory: 2 bytes each, little-endian, no BOM.
  void SetString(std::u16string_view text);
  // The bytes of an 8-bit string.
  void SetString_UTF8(std::string_view text);

  // Always throws platform::Exception.
  int64_t Write(const void* buffer, int64_t count) override;
};

}  // namespace tolvane::text
