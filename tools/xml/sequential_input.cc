/*
 * Turns byte offsets into lines and columns for input that may be readable only once. Each read is
 * kept as a block together with the line count at its start, and old blocks are dropped, so a
 * lookup counts from the start of one block. Streams of other kinds are counted again from their
 * first byte.
 */
#include "xml/sequential_input.h"

#include <algorithm>

namespace tolvane::xmltool {

namespace {

// Advances a line count over bytes: LF, CR LF and a lone CR each end a line.
void CountLines(const char* data, int64_t size, int64_t offset, int64_t& line,
                int64_t& line_start, bool& after_cr) {
  for (int64_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!after_cr) ++line;
      line_start = offset + i + 1;
    } else if (c == '\r') {
      ++line;
      line_start = offset + i + 1;
    }
    after_cr = c == '\r';
  }
}

}  // namespace

int64_t SequentialInput::Read(void* buffer, int64_t count) {
  const int64_t got = source_->Read(buffer, count);
  if (got <= 0) return got;
  const char* data = static_cast<const char*>(buffer);
  // Stores the count before CountLines moves it on, since PositionOf restarts from the block's
  // first byte.
  blocks_.push_back(Block{position_, line_, line_start_, after_cr_, std::string(data, got)});
  kept_ += static_cast<size_t>(got);
  // The front block goes only if the others still hold kKeep bytes, so at least the last 1 MiB
  // read stays available.
  while (blocks_.size() > 1 && kept_ - blocks_.front().bytes.size() >= kKeep) {
    kept_ -= blocks_.front().bytes.size();
    blocks_.pop_front();
  }
  CountLines(data, got, position_, line_, line_start_, after_cr_);
  position_ += got;
  return got;
}

int64_t SequentialInput::Seek(int64_t offset, platform::SeekOrigin origin) {
  int64_t target = -1;
  if (origin == platform::SeekOrigin::kCurrent) target = position_ + offset;
  if (origin == platform::SeekOrigin::kBeginning) target = offset;
  // Also refuses a seek from the end, whose target is still -1.
  if (target < position_) return -1;
  char skip[1 << 14];
  while (position_ < target) {
    if (Read(skip, std::min<int64_t>(sizeof skip, target - position_)) <= 0) break;
  }
  return position_;
}

bool SequentialInput::PositionOf(int64_t offset, int64_t& line, int64_t& column) const {
  // The end of what was read lies in no block, so it is answered from the running count.
  if (offset == position_) {
    line = line_;
    column = offset - line_start_ + 1;
    return true;
  }
  for (const Block& block : blocks_) {
    if (offset < block.offset || offset >= block.offset + static_cast<int64_t>(block.bytes.size())) {
      continue;
    }
    line = block.line;
    int64_t line_start = block.line_start;
    bool after_cr = block.after_cr;
    CountLines(block.bytes.data(), offset - block.offset, block.offset, line, line_start,
               after_cr);
    column = offset - line_start + 1;
    return true;
  }
  return false;
}

bool PositionOf(platform::Stream& input, int64_t offset, int64_t& line, int64_t& column) {
  if (offset < 0) return false;
  if (auto* sequential = dynamic_cast<SequentialInput*>(&input)) {
    return sequential->PositionOf(offset, line, column);
  }
  try {
    // Moves the input for good: the earlier position is not restored.
    input.SetPosition(0);
    if (input.Position() != 0) return false;
    char block[1 << 16];
    int64_t at = 0, line_start = 0;
    bool after_cr = false;
    line = 1;
    while (at < offset) {
      const int64_t got = input.Read(block, std::min<int64_t>(sizeof block, offset - at));
      if (got <= 0) break;
      CountLines(block, got, at, line, line_start, after_cr);
      at += got;
    }
    // If the input ends before the offset, the column is that of its end.
    column = std::min(at, offset) - line_start + 1;
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

}  // namespace tolvane::xmltool
