/*
 * Checks a read-only stream that buffers a wrapped stream in blocks, and a read-only stream that
 * views memory owned by someone else. The buffered tests put a counting stream underneath and
 * compare its read and seek counts with the buffer's own state, so they show whether a request was
 * met from memory or reached the wrapped stream. Reads go through a helper that makes one call and
 * trims the result to what arrived. Several expectations depend on the build, because the 8-bit
 * build fills a request across blocks while the other stops at the block's end.
 */
#include "tokenizer/text/buffered_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::text {
namespace {

// A plain stream over a string that counts the reads that reach it, and that may promise
// more bytes than it holds.
class CountingStream : public platform::Stream {
 public:
  // A negative claimed_size makes Size() report the real length. Zero or more is reported as
  // given, while Read still stops at the real end of the data.
  explicit CountingStream(std::string data, int64_t claimed_size = -1)
      : data_(std::move(data)), claimed_size_(claimed_size) {}
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    // Seek does no range check, so position_ may lie past the end. The difference is then negative
    // and the read gives 0 bytes instead of reaching memcpy.
    int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    ++seeks;
    switch (origin) {
      case platform::SeekOrigin::kBeginning: position_ = offset; break;
      case platform::SeekOrigin::kCurrent: position_ += offset; break;
      case platform::SeekOrigin::kEnd: position_ = Size() + offset; break;
    }
    return position_;
  }
  int64_t Position() const override { return position_; }
  int64_t Size() const override {
    return claimed_size_ >= 0 ? claimed_size_ : int64_t(data_.size());
  }

  int reads = 0;
  int seeks = 0;

 private:
  std::string data_;
  int64_t claimed_size_;
  int64_t position_ = 0;
};

std::string Digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('0' + i % 10);
  return s;
}

// Makes exactly one Read call, so a result shorter than count shows where that call stopped. Tests
// that need a full count must loop.
std::string ReadSome(platform::Stream& s, int64_t count) {
  std::string out(size_t(count), '\0');
  out.resize(size_t(s.Read(out.data(), count)));
  return out;
}

TEST(BufferedReadStreamTest, NeedsAStream) {
  try {
    BufferedReadStream s(nullptr, 16);
    FAIL();
  } catch (const BufferedReadStreamError& e) {
    EXPECT_STREQ(e.what(),
                 "The aStream parameter must be assigned when creating a buffered stream.");
  }
}

TEST(BufferedReadStreamTest, ReadsInBlocks) {
  CountingStream inner(Digits(25));
  BufferedReadStream s(&inner, 10);
  EXPECT_EQ(s.Size(), 25);
  EXPECT_EQ(ReadSome(s, 4), "0123");
  EXPECT_EQ(inner.reads, 1);
  // One call delivers at most the rest of the block (the 8-bit build goes on reading).
  if constexpr (platform::kEightBit) {
    // Six bytes remain of the first block, and four more come from the second. The next call takes
    // the other six and the last block of five, eleven in all.
    EXPECT_EQ(ReadSome(s, 10), "4567890123");
    EXPECT_EQ(ReadSome(s, 100), "45678901234");
  } else {
    EXPECT_EQ(ReadSome(s, 10), "456789");
    EXPECT_EQ(ReadSome(s, 100), "0123456789");
    EXPECT_EQ(ReadSome(s, 100), "01234");
  }
  // The 25 bytes arrive as refills of 10, 10 and 5, in both builds.
  EXPECT_EQ(inner.reads, 3);
  EXPECT_EQ(ReadSome(s, 100), "");
  EXPECT_EQ(s.Read(nullptr, -1), 0);
  EXPECT_EQ(s.Position(), 25);
  // The buffer was reused, never enlarged.
  EXPECT_EQ(s.TempBufferAllocLength(), 10);
}

// A read far larger than the block: the 8-bit build delivers it whole in one call, block by
// block, without a stack frame per block.
TEST(BufferedReadStreamTest, LargeReadOverTinyBlocks) {
  const std::string data = Digits(1 << 22);
  CountingStream inner(data);
  BufferedReadStream s(&inner, 1);
  if constexpr (platform::kEightBit) {
    // Asking for ten bytes more than exist also checks that the loop over the blocks ends at the
    // end of the stream with a short count.
    EXPECT_EQ(ReadSome(s, int64_t(data.size()) + 10), data);
  } else {
    EXPECT_EQ(ReadSome(s, int64_t(data.size())), "0");
  }
}

TEST(BufferedReadStreamTest, ShortStreamIsReadInOneExactRefill) {
  CountingStream inner("abc");
  BufferedReadStream s(&inner, 16);
  EXPECT_EQ(ReadSome(s, 3), "abc");
  EXPECT_EQ(inner.reads, 1);
  EXPECT_EQ(s.TempBufferUsedLength(), 3);
  // The buffer has the full block size even though only three bytes were there to fill it.
  EXPECT_EQ(s.TempBufferAllocLength(), 16);
}

TEST(BufferedReadStreamTest, SeekZeroFromCurrentChangesNothing) {
  CountingStream inner(Digits(25));
  BufferedReadStream s(&inner, 10);
  ReadSome(s, 3);
  // Later seeks are compared with this snapshot, not with zero, so a seek made during construction
  // or the first read does not matter.
  const int seeks = inner.seeks;
  EXPECT_EQ(s.Seek(0, platform::SeekOrigin::kCurrent), 3);
  EXPECT_EQ(s.TempBufferPosition(), 3);
  EXPECT_EQ(s.TempBufferUsedLength(), 10);
  // The wrapped stream stands at the end of the block it delivered, 10, while the caller's
  // position is 3. A query of the position must not bring the two together.
  EXPECT_EQ(s.StreamPosition(), 10);
  EXPECT_EQ(inner.seeks, seeks);
}

TEST(BufferedReadStreamTest, FlushBlockKeepsEverythingForASeekBack) {
  CountingStream inner(Digits(25));
  BufferedReadStream s(&inner, 4);
  s.BlockFlushTempBuffer();
  // The loop is needed because one call may stop at a block's end: with blocks of 4, ten bytes can
  // come as 4, 4 and 2.
  std::string first;
  while (first.size() < 10) first += ReadSome(s, 10 - int64_t(first.size()));
  EXPECT_EQ(first, "0123456789");
  // Three refills of 4 are kept side by side, so the window covers offsets 0 to 11, although only
  // ten bytes were asked for.
  EXPECT_EQ(s.TempBufferUsedLength(), 12);
  const int reads = inner.reads, seeks = inner.seeks;
  EXPECT_EQ(s.Seek(0, platform::SeekOrigin::kBeginning), 0);
  std::string again;
  while (again.size() < 10) again += ReadSome(s, 10 - int64_t(again.size()));
  EXPECT_EQ(again, first);
  EXPECT_EQ(inner.reads, reads);
  EXPECT_EQ(inner.seeks, seeks);
  s.UnblockFlushTempBuffer();
  // One more unblock than there were blocks leaves the count at 0 instead of taking it below.
  s.UnblockFlushTempBuffer();
  EXPECT_EQ(s.FlushBlockCount(), 0);
  // From the end and relative seeks inside the window stay in memory too.
  EXPECT_EQ(s.Seek(-20, platform::SeekOrigin::kEnd), 5);
  // 25 - 20 is 5, inside the window of 0 to 11 that stays in place after the unblocking, since no
  // refill has replaced it.
  EXPECT_EQ(ReadSome(s, 2), "56");
  EXPECT_EQ(s.Seek(-2, platform::SeekOrigin::kCurrent), 5);
  EXPECT_EQ(inner.seeks, seeks);
}

TEST(BufferedReadStreamTest, SeekBeforeTheWindowRepositionsTheWrappedStream) {
  CountingStream inner(Digits(25));
  BufferedReadStream s(&inner, 10);
  ReadSome(s, 10);
  ReadSome(s, 5);  // second refill replaced the first block
  EXPECT_EQ(s.Seek(0, platform::SeekOrigin::kBeginning), 0);
  // The window held offsets 10 to 19, so offset 0 cannot be served from it. It is emptied and the
  // wrapped stream moves, which makes the next read a refill.
  EXPECT_EQ(s.TempBufferUsedLength(), 0);
  EXPECT_EQ(s.StreamPosition(), 0);
  EXPECT_EQ(ReadSome(s, 3), "012");
}

TEST(BufferedReadStreamTest, SeekBeyondTheWindowReadsFromTheTarget) {
  CountingStream inner(Digits(25));
  BufferedReadStream s(&inner, 10);
  ReadSome(s, 2);
  EXPECT_EQ(s.Seek(17, platform::SeekOrigin::kBeginning), 17);
  EXPECT_EQ(ReadSome(s, 3), "789");
}

TEST(BufferedReadStreamTest, ShortWrappedStreamFailsWithTheReadError) {
  // The stream promises 10 bytes and holds 3. The refill must raise an error, not pass the three
  // bytes off as a normal short read.
  CountingStream inner("abc", 10);
  BufferedReadStream s(&inner, 16);
  EXPECT_THROW(ReadSome(s, 5), platform::ReadError);
}

TEST(BufferedReadStreamTest, CannotWrite) {
  CountingStream inner("abc");
  BufferedReadStream s(&inner, 16);
  try {
    s.Write("x", 1);
    FAIL();
  } catch (const BufferedReadStreamError& e) {
    EXPECT_STREQ(e.what(), "You can't write to TBufferedReadStream");
  }
}

TEST(VirtualMemoryStreamTest, ViewsWithoutCopying) {
  VirtualMemoryStream s;
  s.SetString(u"ab");
  // Sizes are in bytes: two UTF-16 units take four, low byte first.
  ASSERT_EQ(s.Size(), 4);
  EXPECT_EQ(ReadSome(s, 10), std::string("a\0b\0", 4));

  std::u16string text = u"xyz";
  s.SetString(text);
  // Equal addresses prove that nothing was copied, so the text must outlive its use through the
  // stream and must not be reallocated meanwhile.
  EXPECT_EQ(static_cast<const void*>(s.Memory()), text.data());
  ByteArray bytes = {1, 2, 3};
  s.SetBuffer(bytes);
  EXPECT_EQ(static_cast<const void*>(s.Memory()), bytes.data());
  EXPECT_EQ(s.Size(), 3);
  std::string utf8 = "h\xC3\xA9";
  s.SetString_UTF8(utf8);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(static_cast<const void*>(s.Memory()), utf8.data());
}

TEST(VirtualMemoryStreamTest, EmptyViews) {
  VirtualMemoryStream s;
  s.SetString(u"");
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  s.SetString_UTF8("");
  EXPECT_EQ(s.Size(), 0);
  s.SetBuffer(ByteArray());
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(ReadSome(s, 4), "");
}

TEST(VirtualMemoryStreamTest, SetViewKeepsThePositionAndSetPointerRewinds) {
  const char data[] = "0123456789";
  VirtualMemoryStream s;
  s.SetView(data, 10);
  ReadSome(s, 4);
  s.SetView(data, 8);
  // Only the end moves from 10 to 8; the position stays at 4, which leaves "4567" to read.
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(ReadSome(s, 10), "4567");
  // The inherited setter keeps its own meaning on this class too.
  s.SetPointer(data + 2, 4);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(ReadSome(s, 10), "2345");
}

TEST(VirtualMemoryStreamTest, CannotWrite) {
  VirtualMemoryStream s;
  try {
    s.Write("x", 1);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "You cannot write to a TVirtualMemoryStream.");
  }
}

}  // namespace
}  // namespace tolvane::text
