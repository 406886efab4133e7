// The buffered output of the packet writers: pieces are gathered into 64 KB and handed to
// the caller's write function, which puts them in a file or a string. A failing write
// function stops the save with an error; the running CRC-32C lets the binary writer seal
// what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dataset/engine/engine_abi.h"
#include "dataset/engine/memory.h"

namespace tolvane::dataset::engine {

class PacketSink {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  PacketSink(TvDsWriteFn write, void* context);
  PacketSink(const PacketSink&) = delete;
  PacketSink& operator=(const PacketSink&) = delete;

  void Put(const char* data, size_t n) {
    if (n <= kBufferSize - used_) {
      // An empty value of a table that stores no bytes comes with a null base, which
      // memcpy must not be given even for no bytes.
      if (n != 0) std::memcpy(buffer_.data() + used_, data, n);
      used_ += n;
    } else {
      PutLarge(data, n);
    }
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void PutChar(char c) {
    if (used_ == kBufferSize) Flush();
    buffer_[used_++] = c;
  }
  // Room for n bytes (n <= kBufferSize) to be written in place, then Commit(n).
  char* Room(size_t n) {
    if (n > kBufferSize - used_) Flush();
    return buffer_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }

  void Flush();
  // Bytes handed over or buffered so far.
  uint64_t Written() const { return flushed_ + used_; }
  // CRC-32C of everything put so far (flushes).
  uint32_t Crc();

 private:
  void PutLarge(const char* data, size_t n);
  void Send(const char* data, size_t n);

  TvDsWriteFn write_;
  void* context_;
  Vec<char> buffer_;
  size_t used_ = 0;
  uint64_t flushed_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace tolvane::dataset::engine
