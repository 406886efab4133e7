/*
 * Passes packet output on in blocks, adding each to the running checksum before it is written and
 * to the byte count once the write function has accepted it.
 */
#include "dataset/engine/packet_sink.h"

#include "dataset/engine/table.h"
#include "dataset/engine/value_text.h"

namespace tolvane::dataset::engine {

PacketSink::PacketSink(TvDsWriteFn write, void* context)
    : write_(write), context_(context), buffer_(kBufferSize) {}

void PacketSink::Send(const char* data, size_t n) {
  if (n == 0) return;
  crc_ = Crc32c(crc_, data, n);
  if (write_(context_, data, n) != 0) {
    throw EngineError(kTvDsWriteError, "The data packet could not be written");
  }
  flushed_ += n;
}

void PacketSink::Flush() {
  size_t n = used_;
  // Emptied before the send, so a write that throws does not leave the same bytes to go out twice.
  used_ = 0;
  Send(buffer_.data(), n);
}

void PacketSink::PutLarge(const char* data, size_t n) {
  Flush();
  if (n >= kBufferSize) {
    Send(data, n);
  } else {
    std::memcpy(buffer_.data(), data, n);
    used_ = n;
  }
}

uint32_t PacketSink::Crc() {
  Flush();
  return crc_;
}

}  // namespace tolvane::dataset::engine
