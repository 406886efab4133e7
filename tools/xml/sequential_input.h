// Input that cannot seek (a pipe, a FIFO, the standard input) read as it comes, for the
// compact document in SAX mode: it keeps the recent bytes' line count so that an error
// at a byte offset still gets a line and a column, without keeping the input.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace tolvane::xmltool {

class SequentialInput : public platform::Stream {
 public:
  explicit SequentialInput(std::unique_ptr<platform::Stream> source)
      : source_(std::move(source)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  // Only the current position, and forward by reading; anything else fails (-1).
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return -1; }

  // Line and column (from 1; the column counts bytes) of a byte offset that is still
  // among the recent bytes kept; false when it is not.
  bool PositionOf(int64_t offset, int64_t& line, int64_t& column) const;

 private:
  // The line count where a kept block starts.
  struct Block {
    int64_t offset;
    int64_t line;
    int64_t line_start;
    bool after_cr;
    std::string bytes;
  };
  static constexpr size_t kKeep = 1 << 20;  // bytes kept for positions

  std::unique_ptr<platform::Stream> source_;
  std::deque<Block> blocks_;
  size_t kept_ = 0;
  int64_t position_ = 0;
  int64_t line_ = 1;
  int64_t line_start_ = 0;
  bool after_cr_ = false;
};

// Line and column of a byte offset of an input: from the kept bytes of a SequentialInput,
// else counted again from the start of a stream that can seek back. LF, CR LF and a lone
// CR each end a line. False when neither is possible.
bool PositionOf(platform::Stream& input, int64_t offset, int64_t& line, int64_t& column);

}  // namespace tolvane::xmltool
