/*
 * Drives a buffered text writer against memory streams and a temporary file and compares the bytes
 * that come out. Text collects in a buffer of a size given to the constructor, and is encoded and
 * passed on when room runs out, when the stream or encoding changes, or when the document is
 * released or the writer destroyed. Most tests therefore force one of these steps before they look
 * at a stream. The preamble belongs to a document's first written text, which is why several tests
 * reuse one writer across streams.
 */
#include "tokenizer/text/text_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::text {
namespace {

std::string Contents(platform::MemoryStream& m) {
  // A null pointer must not reach std::string. The explicit length keeps zero bytes, which UTF-16
  // output contains.
  return std::string(m.Memory() ? m.Memory() : "", size_t(m.Size()));
}

TEST(TextWriterTest, Utf8PreambleOncePerDocument) {
  platform::MemoryStream first, second;
  TextWriter w(first, Encoding::UTF8(), true, 16);
  w.WriteString(u"a\u00E9");
  w.EnsureTempStringWritten();
  w.WriteChar(u'b');
  w.EnsureTempStringWritten();
  EXPECT_EQ(Contents(first), "\xEF\xBB\xBF" "a\xC3\xA9" "b");
  // With a null encoding the false has no effect: the second stream still begins with the three
  // preamble bytes.
  w.InitStream(second, nullptr, false);  // keeps the encoding and the BOM flag
  EXPECT_EQ(Contents(first), "\xEF\xBB\xBF" "a\xC3\xA9" "b");
  w.WriteString(u"c");
  w.ReleaseDocument();
  EXPECT_EQ(Contents(second), "\xEF\xBB\xBF" "c");
}

TEST(TextWriterTest, NoPreambleForCodePagesOrWhenNotAsked) {
  platform::MemoryStream cp, plain;
  TextWriter w(cp, Encoding::EncodingFromCodePage(1251), true, 16);  // owned by the writer
  EXPECT_TRUE(w.OwnsEncoding());
  w.WriteString(u"\u0416");
  // Text still buffered must be encoded with the old code page before the encoding is replaced, so
  // U+0416 arrives as the single byte C6.
  w.InitStream(plain, Encoding::UTF8(), false);
  EXPECT_EQ(Contents(cp), "\xC6");
  w.WriteString(u"x");
  w.EnsureTempStringWritten();
  w.SetWriteBOM(true);  // too late: the preamble step of this document is done
  w.WriteString(u"y");
  w.ReleaseDocument();
  EXPECT_EQ(Contents(plain), "xy");
}

TEST(TextWriterTest, EmptyDocumentWritesNothing) {
  platform::MemoryStream m;
  {
    // The inner scope destroys the writer before the size is read, so a preamble written at
    // destruction would show too.
    TextWriter w(m, Encoding::UTF8(), true, 16);
    w.WriteString(u"");
  }
  EXPECT_EQ(m.Size(), 0);
}

TEST(TextWriterTest, BufferIsWrittenWhenFullAndLongStringsBypassIt) {
  platform::MemoryStream m;
  TextWriter w(m, Encoding::UTF8(), false, 4);
  w.WriteString(u"abc");
  EXPECT_EQ(m.Size(), 0);
  // Three buffered units plus two exceed four, so "abc" goes out and "de" stays. After 'f' and 'g'
  // the buffer is exactly full but unwritten; only 'h' forces it out.
  w.WriteString(u"de");
  EXPECT_EQ(Contents(m), "abc");
  EXPECT_EQ(w.TempStringPosition(), 2);
  w.WriteChar(u'f');
  w.WriteChar(u'g');
  EXPECT_EQ(Contents(m), "abc");
  w.WriteChar(u'h');
  EXPECT_EQ(Contents(m), "abcdefg");
  // Ten units can never fit in four, so the waiting 'h' is written first and the string follows
  // directly, leaving the buffer empty.
  w.WriteString(u"0123456789");
  EXPECT_EQ(Contents(m), "abcdefgh0123456789");
  EXPECT_EQ(w.TempStringPosition(), 0);

  platform::MemoryStream direct;
  w.InitStream(direct, nullptr, false);
  w.WriteString(u"abcde");
  EXPECT_EQ(Contents(direct), "abcde");
  // Exactly four units still fit, so this string waits for the release.
  w.WriteString(u"abcd");
  EXPECT_EQ(Contents(direct), "abcde");
  w.ReleaseDocument();
  EXPECT_EQ(Contents(direct), "abcdeabcd");
}

TEST(TextWriterTest, EncodingChangeWritesTheBufferedTextFirst) {
  platform::MemoryStream m;
  TextWriter w(m, Encoding::UTF8(), true, 64);
  w.WriteString(u"\u00E9");
  w.SetEncoding(Encoding::Unicode());
  EXPECT_EQ(Contents(m), "\xEF\xBB\xBF\xC3\xA9");
  w.WriteString(u"\u00E9");
  w.ReleaseDocument();
  // No second preamble in the middle of the document.
  EXPECT_EQ(Contents(m), std::string("\xEF\xBB\xBF\xC3\xA9\xE9\x00", 7));
}

TEST(TextWriterTest, DefaultsAndFiles) {
  TextWriter w(8);
  EXPECT_EQ(w.Encoding(), Encoding::Default());
  EXPECT_TRUE(w.WriteBOM());
  EXPECT_FALSE(w.OwnsEncoding());
  // mkstemp replaces the X characters in place, so this must be a writable array.
  char path[] = "/tmp/tolvane_text_writer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  w.InitFile(path, Encoding::Unicode(), true);
  w.WriteString(u"ab");
  w.ReleaseDocument();
  platform::MemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(Contents(m), std::string("\xFF\xFE" "a\0b\0", 6));
  std::remove(path);
  EXPECT_THROW(w.InitFile("/nonexistent-dir/x.xml", nullptr, true), platform::FileCreateError);
}

// A surrogate pair is never split between two encoded pieces, whatever the buffer size.
TEST(TextWriterTest, SurrogatePairsStayTogether) {
  const std::u16string text = u"ab\U0001F600c\U0001F601\U0001F602defgh\U0001F603";
  const std::string utf8 = Encoding::UTF8()->GetBytes(text);
  for (int32_t size = 1; size <= 6; ++size) {
    SCOPED_TRACE(size);
    platform::MemoryStream chars, strings, mixed;
    {
      TextWriter w(chars, Encoding::UTF8(), false, size);
      for (char16_t c : text) w.WriteChar(c);
    }
    {
      TextWriter w(strings, Encoding::UTF8(), false, size);
      // Steps of three cut through pairs: the first slice is 'a', 'b' and a high surrogate, and
      // its low half opens the next slice.
      for (size_t i = 0; i < text.size(); i += 3) w.WriteString(std::u16string_view(text).substr(i, 3));
    }
    {
      TextWriter w(mixed, Encoding::UTF8(), false, size);
      w.WriteString(u"ab\xD83D");
      // The literal is split because 'c' is a hex digit and would extend the escape. At 13 units
      // the string exceeds the largest buffer here, so the direct path must also join the pending
      // high surrogate.
      w.WriteString(u"\xDE00" u"c\U0001F601\U0001F602defgh\U0001F603");
    }
    EXPECT_EQ(Contents(chars), utf8);
    EXPECT_EQ(Contents(strings), utf8);
    EXPECT_EQ(Contents(mixed), utf8);
  }
}

TEST(TextWriterTest, TextWithoutAStreamIsAnError) {
  TextWriter w(2);
  // Two units just fill the buffer and need no stream; the third forces a write, which fails.
  w.WriteString(u"ab");
  EXPECT_THROW(w.WriteChar(u'c'), platform::WriteError);
}

}  // namespace
}  // namespace tolvane::text
