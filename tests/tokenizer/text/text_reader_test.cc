#include "tokenizer/text/text_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "chunk_stream.h"
#include "platform/code_pages.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::text {
namespace {

constexpr int32_t kBlock = 16384;

// A stream that is neither a memory nor a file stream (so the reader wraps it in a
// buffered stream), optionally promising more bytes than it has.
class PlainStream : public platform::Stream {
 public:
  explicit PlainStream(std::string data, int64_t claimed_size = -1)
      : data_(std::move(data)), claimed_size_(claimed_size) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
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

 private:
  std::string data_;
  int64_t claimed_size_;
  int64_t position_ = 0;
};

std::u16string ReadAll(TextReader& r) {
  std::u16string out;
  char16_t c;
  while (r.ReadNextChar(c)) out += c;
  return out;
}

TEST(TextReaderTest, CountsLinesColumnsAndCharacters) {
  TextReader r(kBlock);
  r.InitString(u"a\r\nb");
  struct Step {
    char16_t c;
    int64_t line, column;
  };
  const Step kSteps[] = {{u'a', 1, 1}, {u'\r', 2, 0}, {u'\n', 2, 0}, {u'b', 2, 1}};
  char16_t c;
  for (const Step& s : kSteps) {
    ASSERT_TRUE(r.ReadNextChar(c));
    EXPECT_EQ(c, s.c);
    EXPECT_EQ(r.Line(), s.line);
    EXPECT_EQ(r.LinePosition(), s.column);
  }
  EXPECT_EQ(r.FilePosition(), 4);
  EXPECT_FALSE(r.ReadNextChar(c));
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(r.Eof());
  EXPECT_FALSE(r.ReadNextChar(c));
}

TEST(TextReaderTest, EachKindOfLineBreakEndsOneLine) {
  struct Case {
    const char* desc;
    std::u16string_view text;
    int64_t lines, column;
  };
  const Case kCases[] = {
      {"lone LF", u"a\nb", 2, 1},      {"lone CR", u"a\rbc", 2, 2},
      {"LF CR", u"a\n\rb", 3, 1},      {"CR LF CR LF", u"\r\n\r\n", 3, 0},
      {"no break", u"abc", 1, 3},      {"CR CR", u"\r\r", 3, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.desc);
    TextReader r(kBlock);
    r.InitString(k.text);
    ReadAll(r);
    EXPECT_EQ(r.Line(), k.lines);
    EXPECT_EQ(r.LinePosition(), k.column);
    EXPECT_EQ(r.FilePosition(), int64_t(k.text.size()));
  }
}

TEST(TextReaderTest, CrLfPairAcrossABlockEndIsOneLineBreak) {
  TextReader r(4);
  r.InitBuffer("abc\r\nd", 6, Encoding::UTF8());
  EXPECT_EQ(ReadAll(r), u"abc\r\nd");
  EXPECT_EQ(r.Line(), 2);
  EXPECT_EQ(r.LinePosition(), 1);
}

TEST(TextReaderTest, ColumnAfterALineLongerThanABlock) {
  TextReader r(4);
  r.InitBuffer("abcdef\ngh", 9, Encoding::UTF8());
  EXPECT_EQ(ReadAll(r), u"abcdef\ngh");
  EXPECT_EQ(r.Line(), 2);
  EXPECT_EQ(r.LinePosition(), 2);
}

TEST(TextReaderTest, UndoDeliversTheSameCodeUnitAgain) {
  TextReader r(kBlock);
  r.InitString(u"xy\nz");
  char16_t c;
  r.ReadNextChar(c);
  r.ReadNextChar(c);
  r.UndoRead();
  EXPECT_EQ(r.FilePosition(), 1);
  EXPECT_EQ(r.LinePosition(), 1);
  EXPECT_EQ(r.TempStringPosition(), 1);
  try {
    r.UndoRead();
    FAIL();
  } catch (const TextReaderError& e) {
    EXPECT_STREQ(e.what(), "Unsupported: you tried to run the undo function two times in a row.");
  }
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'y');
  EXPECT_EQ(r.FilePosition(), 2);
  EXPECT_EQ(r.LinePosition(), 2);
  // Giving back a line break: column -1 until it is read again, the line stays counted.
  r.ReadNextChar(c);
  r.UndoRead();
  EXPECT_EQ(r.Line(), 2);
  EXPECT_EQ(r.LinePosition(), -1);
  EXPECT_TRUE(r.RemainingBlock().empty());
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'\n');
  EXPECT_EQ(r.Line(), 2);
  EXPECT_EQ(r.LinePosition(), 0);
  EXPECT_EQ(ReadAll(r), u"z");
  // At the end the last code unit can still be given back.
  r.UndoRead();
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'z');
  EXPECT_FALSE(r.ReadNextChar(c));
}

TEST(TextReaderTest, RunsConsumedAtOnceCountLikeSingleReads) {
  TextReader r(8);
  r.InitBuffer("abcdef\nghijklmnop", 17, Encoding::UTF8());
  char16_t c;
  ASSERT_TRUE(r.ReadNextChar(c));
  std::u16string_view rest = r.RemainingBlock();
  ASSERT_EQ(rest, u"bcdef\ng");
  r.Consume(5);
  EXPECT_EQ(r.FilePosition(), 6);
  EXPECT_EQ(r.LinePosition(), 6);
  EXPECT_EQ(r.PreviousChar(), u'f');
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'\n');
  EXPECT_EQ(r.Line(), 2);
  r.Consume(r.RemainingBlock().size());  // "g"
  EXPECT_TRUE(r.RemainingBlock().empty());
  ASSERT_TRUE(r.ReadNextChar(c));  // the next block starts
  EXPECT_EQ(c, u'h');
  EXPECT_EQ(r.RemainingBlock(), u"ijklmno");
  r.Consume(3);
  EXPECT_EQ(r.FilePosition(), 12);
  EXPECT_EQ(r.LinePosition(), 5);
  EXPECT_EQ(r.ReadPreviousString(30, false), u"hijk");
  EXPECT_EQ(ReadAll(r), u"lmnop");
}

TEST(TextReaderTest, ReadStringStopsBeforeALineBreak) {
  TextReader r(kBlock);
  r.InitString(u"ab\rcd");
  EXPECT_EQ(r.ReadString(5, true), u"ab");
  char16_t c;
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'\r');
  EXPECT_EQ(r.ReadString(0, false), u"");
  EXPECT_EQ(r.ReadString(1, false), u"c");
  EXPECT_EQ(r.ReadString(100, false), u"d");
  EXPECT_EQ(r.ReadString(100, false), u"");
}

TEST(TextReaderTest, ReadPreviousStringLooksBackWithinTheBlock) {
  TextReader r(kBlock);
  r.InitString(u"x\nabc");
  char16_t c;
  r.ReadNextChar(c);
  r.ReadNextChar(c);
  EXPECT_EQ(r.ReadPreviousString(30, true), u"");
  EXPECT_EQ(r.ReadPreviousString(30, false), u"x\n");
  ReadAll(r);
  EXPECT_EQ(r.ReadPreviousString(30, true), u"abc");
  EXPECT_EQ(r.ReadPreviousString(2, true), u"bc");
  EXPECT_EQ(r.ReadPreviousString(0, true), u"");
  // Earlier blocks are never included.
  TextReader small(4);
  small.InitBuffer("abcdef", 6, Encoding::UTF8());
  ReadAll(small);
  EXPECT_EQ(small.ReadPreviousString(30, false), u"ef");
}

// A multi-byte character that the 16384-byte block end cuts is completed from the stream.
TEST(TextReaderTest, Utf8SequenceCutByTheBlockEndIsCompleted) {
  struct Case {
    const char* desc;
    std::string character;
    std::u16string decoded;
  };
  const Case kCases[] = {
      {"2 bytes", "\xD0\x96", u"\u0416"},
      {"3 bytes", "\xE4\xB8\xAD", u"\u4E2D"},
      {"4 bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& k : kCases) {
    for (size_t cut = 1; cut < k.character.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << k.desc << ", " << cut << " in the first block");
      std::string bytes(kBlock - cut, 'a');
      bytes += k.character + "zz";
      std::u16string expected(kBlock - cut, u'a');
      expected += k.decoded + u"zz";
      // Memory stream, plain stream (through the buffered stream) and file.
      platform::MemoryStream memory;
      memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      memory.SetPosition(0);
      TextReader r(kBlock);
      r.InitStream(memory, Encoding::UTF8());
      EXPECT_EQ(ReadAll(r), expected);
      PlainStream plain(bytes);
      r.InitStream(plain, Encoding::UTF8());
      EXPECT_EQ(ReadAll(r), expected);
    }
  }
}

// Any block size works: a block shorter than the character it starts (1 to 3 bytes for
// UTF-8) is completed from the stream, and an odd block size never splits a UTF-16 code
// unit. Every offset of every character against every block end is met here.
TEST(TextReaderTest, SmallBlocksDeliverEveryCharacterWhole) {
  const std::string utf8 =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9F\x98\x80"
      "\xC3\xA9\xF0\x9F\x98\x80";
  const std::u16string text = u"a\u00E9b\u20ACc\U0001F600\u00E9\U0001F600";
  std::string utf16le, utf16be;
  for (char16_t u : text) {
    utf16le += char(u & 0xFF);
    utf16le += char(u >> 8);
    utf16be += char(u >> 8);
    utf16be += char(u & 0xFF);
  }
  struct Case {
    const char* desc;
    const std::string* bytes;
    uint32_t code_page;
  };
  const Case kCases[] = {
      {"UTF-8", &utf8, 65001},
      {"UTF-16 LE", &utf16le, 1200},
      {"UTF-16 BE", &utf16be, 1201},  // a code-page object of the reader's in the 8-bit build
  };
  for (const Case& k : kCases) {
    for (int32_t block = 1; block <= 8; ++block) {
      SCOPED_TRACE(testing::Message() << k.desc << ", block of " << block);
      TextReader r(block);
      r.InitBuffer(k.bytes->data(), int64_t(k.bytes->size()),
                   Encoding::EncodingFromCodePage(k.code_page));
      EXPECT_EQ(ReadAll(r), text);
      // The reader's own object handed back for the next document stays the reader's.
      const bool owned = r.OwnsEncoding();
      PlainStream plain(*k.bytes);
      r.InitStream(plain, r.Encoding());
      EXPECT_EQ(r.OwnsEncoding(), owned);
      EXPECT_EQ(ReadAll(r), text);
    }
  }
  // An odd last byte of UTF-16 is not completed: it is alone at the end of the data.
  TextReader r(3);
  r.InitBuffer("a\0b", 3, Encoding::Unicode());
  EXPECT_EQ(ReadAll(r), u"a\uFFFD");
  // A lead byte alone at the end of the data is a sequence cut short, whatever the block:
  // the decoder replaces it instead of the reader asking the stream for bytes it lacks.
  for (int32_t block : {1, 2, kBlock}) {
    SCOPED_TRACE(block);
    TextReader cut(block);
    cut.InitBuffer("a\xC3", 2, Encoding::UTF8());
    EXPECT_EQ(ReadAll(cut), u"a\uFFFD");
  }
}

// The Japanese multi-byte code pages of the encoding table are completed at block ends as
// well: Shift-JIS and EUC-JP trail bytes may look like lead bytes, EUC-JP has half-width
// katakana (8E xx), and ISO-2022-JP switches character sets with escape sequences whose
// effect must reach over the block end. Every offset against every block end is met.
TEST(TextReaderTest, JapaneseCodePagesAreCompletedAtBlockEnds) {
  const std::u16string kanji = u"a\u65E5\u672Cx\u30A2\u8868\u80FDb\u65E5\u672C\u8A9E\r\n";
  const std::u16string katakana = kanji + u"\uFF71\uFF71x\uFF71\u672C";
  struct Case {
    uint32_t code_page;
    std::u16string text;
  };
  // Shift-JIS lead bytes at the ends of their ranges: 9F, E0, FC and 81.
  const std::u16string range_ends = u"a\u6A97b\u6F3Ec\u9ADCd\u3000";
  const Case kCases[] = {
      {932, katakana}, {932, range_ends}, {51932, katakana}, {50220, kanji + kanji}};
  for (const Case& k : kCases) {
    std::string bytes;
    {
      const EncodingHandle e = Encoding::EncodingFromCodePage(k.code_page);
      bytes = e->GetBytes(k.text);
      ASSERT_EQ(e->GetString(bytes), k.text) << k.code_page;
    }
    for (int32_t block = 1; block <= 8; ++block) {
      SCOPED_TRACE(testing::Message() << "code page " << k.code_page << ", block of " << block);
      TextReader r(block);
      r.InitBuffer(bytes.data(), int64_t(bytes.size()),
                   Encoding::EncodingFromCodePage(k.code_page));
      EXPECT_EQ(ReadAll(r), k.text);
      PlainStream plain(bytes);
      r.InitStream(plain, r.Encoding());
      EXPECT_EQ(ReadAll(r), k.text);
    }
  }
}

TEST(TextReaderTest, FirstBlockTakesTheWholeCutCharacter) {
  std::string bytes(kBlock - 1, 'a');
  bytes += "\xC3\xA9";  // 16385 bytes; the last two are one character
  TextReader r(kBlock);
  r.InitBuffer(bytes.data(), int64_t(bytes.size()), Encoding::UTF8());
  char16_t c;
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(r.ApproxStreamPosition(), 16385 + 2);
  EXPECT_EQ(r.RemainingBlock().size(), size_t(kBlock - 1));
  EXPECT_EQ(r.RemainingBlock().back(), u'\u00E9');
}

TEST(TextReaderTest, InvalidUtf8BlockFallsBackOrIsReplaced) {
  TextReader r(kBlock);
  r.InitBuffer("ab\xFF" "cd", 5, Encoding::UTF8());
  std::u16string text = ReadAll(r);
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text.substr(0, 2), u"ab");
  EXPECT_EQ(text.substr(3), u"cd");
  EXPECT_EQ(text[2], u'\uFFFD');
}

TEST(TextReaderTest, OnlyTheInvalidSequencesOfABlockAreReplaced) {
  // The rest of the block is still UTF-8: one U+FFFD per maximal subpart, nothing else lost,
  // in blocks cut anywhere.
  struct Case {
    const char* desc;
    std::string bytes;
    std::u16string text;
  };
  const Case kCases[] = {
      {"a byte FF among accented letters", "\xC3\xA9 \xFF \xC3\xA9", u"\u00E9 \uFFFD \u00E9"},
      {"a cut 3-byte sequence before CJK", "\xE4\xB8z\xE4\xB8\xAD", u"\uFFFDz\u4E2D"},
      {"a surrogate between emoji", "\xF0\x9F\x98\x80\xED\xA0\x80\xF0\x9F\x98\x80",
       u"\U0001F600\uFFFD\uFFFD\uFFFD\U0001F600"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (int32_t block : {3, 4, 5, kBlock}) {
      SCOPED_TRACE(block);
      TextReader r(block);
      r.InitBuffer(c.bytes.data(), int64_t(c.bytes.size()), Encoding::UTF8());
      EXPECT_EQ(ReadAll(r), c.text);
    }
  }
}

TEST(TextReaderTest, DataEndingEarlyFailsWithTheReadError) {
  PlainStream short_stream("abcde", 10);
  TextReader r(4);
  r.InitStream(short_stream, Encoding::UTF8());
  char16_t c;
  EXPECT_THROW(ReadAll(r), platform::ReadError);
  // Too short already for the BOM detection: the reader is left without a document.
  PlainStream shorter("abc", 10);
  EXPECT_THROW(r.InitStream(shorter, Encoding::UTF8()), platform::ReadError);
  EXPECT_FALSE(r.ReadNextChar(c));
  // A UTF-8 sequence cut by the end of the data is not data missing: the stream has given
  // all it promised, and the cut sequence decodes to replacement characters.
  TextReader cut(kBlock);
  cut.InitBuffer("ab\xE4\xB8", 4, Encoding::UTF8());
  const std::u16string from_memory = ReadAll(cut);
  PlainStream plain("ab\xE4\xB8");
  cut.InitStream(plain, Encoding::UTF8());
  EXPECT_EQ(ReadAll(cut), from_memory);
  ASSERT_GE(from_memory.size(), 3u);
  EXPECT_EQ(from_memory.substr(0, 2), u"ab");
  EXPECT_EQ(from_memory.find_first_not_of(u'\uFFFD', 2), std::u16string::npos);
}

TEST(TextReaderTest, EmptyAndOneByteStreams) {
  TextReader r(kBlock);
  r.InitBuffer("", 0, nullptr);
  char16_t c = u'x';
  EXPECT_FALSE(r.ReadNextChar(c));
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(r.Eof());
  EXPECT_FALSE(r.BOMFound());
  EncodingHandle latin1 = Encoding::EncodingFromCodePage(28591);
  Encoding* const object = latin1.get();
  r.InitBuffer("\xE9", 1, std::move(latin1));  // the reader owns the object from here
  EXPECT_EQ(r.Encoding(), object);
  EXPECT_TRUE(r.OwnsEncoding());
  EXPECT_FALSE(r.Eof());
  EXPECT_EQ(ReadAll(r), u"\u00E9");
}

TEST(TextReaderTest, BomsAreDetectedAndSkipped) {
  struct Case {
    const char* desc;
    std::string bytes;
    std::u16string text;
    bool bom;
  };
  const Case kCases[] = {
      {"UTF-16 LE", std::string("\xFF\xFE<\0\x16\x04", 6), u"<\u0416", true},
      {"UTF-8", "\xEF\xBB\xBF<\xC3\xA9", u"<\u00E9", true},
#ifndef TOLVANE_8BIT
      {"UTF-16 BE", std::string("\xFE\xFF\0<\x04\x16", 6), u"<\u0416", true},
#endif
      {"none", "<a", u"<a", false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.desc);
    TextReader r(kBlock);
    r.InitBuffer(k.bytes.data(), int64_t(k.bytes.size()), Encoding::UTF8());
    EXPECT_EQ(r.BOMFound(), k.bom);
    EXPECT_EQ(ReadAll(r), k.text);
  }
}

TEST(TextReaderTest, InitStringForms) {
  TextReader r(kBlock);
  r.InitString(u"\uFEFFab");
  EXPECT_TRUE(r.BOMFound());
  EXPECT_EQ(r.Encoding(), Encoding::Unicode());
  EXPECT_EQ(ReadAll(r), u"ab");
  r.InitString(u"a\u0416\U0001F600");
  EXPECT_FALSE(r.BOMFound());
  EXPECT_EQ(r.Encoding(), Encoding::Unicode());
  EXPECT_EQ(ReadAll(r), u"a\u0416\U0001F600");
  r.InitString_UTF8("\xEF\xBB\xBFx\xC3\xA9");
  EXPECT_TRUE(r.BOMFound());
  EXPECT_EQ(ReadAll(r), u"x\u00E9");
  r.InitString_UTF8("x\xC3\xA9");
  EXPECT_EQ(r.Encoding(), Encoding::UTF8());
  EXPECT_EQ(ReadAll(r), u"x\u00E9");
  r.InitString(u"");
  EXPECT_EQ(ReadAll(r), u"");
}

TEST(TextReaderTest, StreamsAreReadFromTheirCurrentPosition) {
  platform::MemoryStream memory;
  memory.WriteBuffer("skip\xEF\xBB\xBF<a/>", 11);
  memory.SetPosition(4);
  TextReader r(memory, Encoding::UTF8(), kBlock);
  EXPECT_TRUE(r.BOMFound());
  EXPECT_EQ(r.StreamSize(), 11);
  EXPECT_EQ(ReadAll(r), u"<a/>");
  // The caller's stream is not owned and outlives the document.
  EXPECT_EQ(memory.Position(), 11);
}

TEST(TextReaderTest, SetEncodingRestartsAtTheStartKeepingTheCounters) {
  const std::string bytes = "\xEF\xBB\xBFh\xE9llo";
  platform::MemoryStream memory;
  memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  memory.SetPosition(0);
  PlainStream plain(bytes);
  for (platform::Stream* s : {static_cast<platform::Stream*>(&memory),
                              static_cast<platform::Stream*>(&plain)}) {
    memory.SetPosition(0);
    TextReader r(kBlock);
    r.InitStream(*s, Encoding::UTF8());
    // The tokenizer keeps a flush block open until the encoding is settled.
    r.BlockFlushTempBuffer();
    char16_t c;
    ASSERT_TRUE(r.ReadNextChar(c));
    EXPECT_EQ(c, u'h');
    r.SetEncoding(Encoding::EncodingFromCodePage(28591));
    EXPECT_TRUE(r.OwnsEncoding());
    r.UnblockFlushTempBuffer();
    EXPECT_EQ(r.FilePosition(), 1);
    EXPECT_EQ(r.ReadPreviousString(10, false), u"");
    // From before the BOM, now decoded as Latin-1.
    EXPECT_EQ(ReadAll(r), u"\u00EF\u00BB\u00BFh\u00E9llo");
    EXPECT_EQ(r.FilePosition(), 1 + 8);
    r.SetEncoding(Encoding::UTF8());  // frees the owned Latin-1 object
    EXPECT_FALSE(r.OwnsEncoding());
  }
}

TEST(TextReaderTest, UndoIsKeptAcrossAnEncodingSwitch) {
  TextReader r(kBlock);
  r.InitBuffer("ab", 2, Encoding::UTF8());
  char16_t c;
  r.ReadNextChar(c);
  r.UndoRead();
  r.SetEncoding(Encoding::ASCII());
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(c, u'a');
  EXPECT_EQ(r.FilePosition(), 1);
  EXPECT_EQ(ReadAll(r), u"ab");
}

TEST(TextReaderTest, ReadsFiles) {
  char path[] = "/tmp/tolvane_text_reader_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes(40000, 'q');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  TextReader r(kBlock);
  r.InitFile(path, Encoding::UTF8());
  EXPECT_EQ(ReadAll(r), std::u16string(40000, u'q'));
  EXPECT_THROW(r.InitFile(std::string(path) + ".missing", nullptr), platform::FileOpenError);
  std::remove(path);
}

TEST(TextReaderTest, ApproxStreamPosition) {
  TextReader r(4);
  r.InitBuffer("abcdefg", 7, Encoding::UTF8());
  EXPECT_EQ(r.ApproxStreamPosition(), 1);
  char16_t c;
  r.ReadNextChar(c);
  EXPECT_EQ(r.ApproxStreamPosition(), 4 + 2);
  ReadAll(r);
  EXPECT_EQ(r.ApproxStreamPosition(), 7 + 4);
}

// --- Sequential reading (streams that cannot seek) --------------------------------------

// Everything a caller can see after each code unit: the unit, the counters and the look
// back of error excerpts (which ends at the start of the block, so it shows where blocks
// begin).
std::string Trace(TextReader& r) {
  std::string out = r.BOMFound() ? "bom;" : "";
  char16_t c;
  while (r.ReadNextChar(c)) {
    out += std::to_string(c) + "@" + std::to_string(r.Line()) + ":" +
           std::to_string(r.LinePosition()) + "/" + std::to_string(r.FilePosition()) + "[" +
           platform::Utf16ToUtf8(r.ReadPreviousString(3, false)) + "];";
  }
  return out + (r.Eof() ? "eof" : "");
}

std::string Utf16(std::u16string_view text, bool big_endian) {
  return platform::WideToMultiByte(
      big_endian ? platform::kCodePageUtf16BE : platform::kCodePageUtf16LE, text);
}

// A stream that cannot seek reads as the same bytes in memory do: the same code units,
// lines, columns, positions and block seams, for every block size and however the stream
// hands its bytes out. Multi-byte characters stand at every offset against the seams.
TEST(TextReaderTest, StreamsThatCannotSeekReadAsTheirBytesInMemory) {
  const std::u16string mixed = u"a\u00E9\r\nb\u20AC\rc\U0001F600\n\u00E9\U0001F600z";
  struct Case {
    const char* desc;
    std::string bytes;
    uint32_t code_page;  // of the default encoding
  };
  const Case kCases[] = {
      {"UTF-8 without BOM", platform::Utf16ToUtf8(mixed), 65001},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(mixed), 65001},
      {"UTF-16 LE with BOM", "\xFF\xFE" + Utf16(mixed, false), 65001},
      {"UTF-16 LE by default", Utf16(mixed, false), 1200},
#ifndef TOLVANE_8BIT
      {"UTF-16 BE with BOM", "\xFE\xFF" + Utf16(mixed, true), 65001},
#endif
      {"invalid UTF-8 in a block", "ab\xFF\xC3\xA9" "cd\xE4\xB8" "efgh", 65001},
      {"UTF-8 cut short at the end", "abc\xE4\xB8", 65001},
      {"Shift-JIS", "a\x93\xFA\x96\x7B" "b\x83\x41\r\n\x93\xFA", 932},
      {"ISO-2022-JP", "a\x1B$B\x46\x7C\x4B\x5C\x1B(Bb\x1B$B\x46\x7C\x1B(B", 50220},
      {"one byte", "x", 65001},
      {"empty", "", 65001},
  };
  for (const Case& k : kCases) {
    for (int32_t block : {1, 2, 3, 5, 8, 64}) {
      for (int64_t chunk : {1, 3, 1000}) {
        SCOPED_TRACE(testing::Message() << k.desc << ", block of " << block << ", chunks of "
                                        << chunk);
        TextReader in_memory(block);
        in_memory.InitBuffer(k.bytes.data(), int64_t(k.bytes.size()),
                             Encoding::EncodingFromCodePage(k.code_page));
        const std::string expected = Trace(in_memory);
        TextReader piped(block);
        fuzz::ChunkStream pipe(k.bytes, chunk, /*sequential=*/true);
        piped.InitStream(pipe, Encoding::EncodingFromCodePage(k.code_page));
        EXPECT_TRUE(piped.Sequential());
        EXPECT_EQ(piped.StreamSize(), -1);
        EXPECT_EQ(Trace(piped), expected);
      }
    }
  }
}

// Only the block being read and a few bytes ahead are kept, however long the stream; a
// flush block keeps everything from the start, so that an encoding switch can decode it
// again, and without one the switch is refused with the reader left as it was.
TEST(TextReaderTest, SequentialReadingHoldsOneBlockUnlessAFlushBlockIsHeld) {
  constexpr int32_t kSmall = 16;
  std::string bytes;
  for (int i = 0; bytes.size() < 4096; ++i) bytes += "line " + std::to_string(i) + " \xC3\xA9\n";
  TextReader r(kSmall);
  fuzz::ChunkStream pipe(bytes, 7, /*sequential=*/true);
  r.InitStream(pipe, Encoding::UTF8());
  int64_t most = 0;
  char16_t c;
  int64_t units = 0;
  while (r.ReadNextChar(c)) {
    ++units;
    most = std::max(most, r.HeldByteCount());
  }
  EXPECT_EQ(units, int64_t(Encoding::UTF8()->GetString(bytes).size()));
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 2 * kSmall + 8);

  // Held from the start: the switch decodes every byte again, as Latin-1.
  fuzz::ChunkStream again(bytes, 7, /*sequential=*/true);
  r.InitStream(again, Encoding::UTF8());
  r.BlockFlushTempBuffer();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_GE(r.HeldByteCount(), 1000);
  r.SetEncoding(Encoding::EncodingFromCodePage(28591));
  r.UnblockFlushTempBuffer();
  std::u16string latin1;
  while (r.ReadNextChar(c)) latin1 += c;
  EXPECT_EQ(latin1, Encoding::EncodingFromCodePage(28591)->GetString(bytes));

  // Not held: the bytes of the first blocks are gone.
  fuzz::ChunkStream late(bytes, 7, /*sequential=*/true);
  r.InitStream(late, Encoding::UTF8());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(r.ReadNextChar(c));
  const int64_t position = r.FilePosition();
  try {
    r.SetEncoding(Encoding::ASCII());
    FAIL() << "the switch went through";
  } catch (const TextReaderError& e) {
    EXPECT_STREQ(e.what(),
                 "The encoding cannot change any more: the stream cannot go back to the start "
                 "of the document.");
  }
  EXPECT_EQ(r.Encoding(), Encoding::UTF8());
  ASSERT_TRUE(r.ReadNextChar(c));
  EXPECT_EQ(r.FilePosition(), position + 1);
  EXPECT_EQ(c, Encoding::UTF8()->GetString(bytes)[size_t(position)]);
}

// --- Parse errors ------------------------------------------------------------------------

TOLVANE_TEXT_READER_EXCEPTION(SampleException, TextReaderException, 7);
using SampleError = TextParseErrorOf<SampleException>;

TEST(TextParseErrorTest, RecordsPositionAndSourceStub) {
  TextReader r(kBlock);
  r.InitString(u"abcdefghijklmnopqrstuvwxyz\nsecond");
  for (int i = 0; i < 8; ++i) {
    char16_t c;
    r.ReadNextChar(c);
  }
  r.RaiseException<SampleError>("broken");
  const auto& e = r.ParseError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Line(), 1);
  EXPECT_EQ(e->LinePos(), 8);
  EXPECT_EQ(e->SrcTextPos(), 8);
  EXPECT_EQ(e->SrcText(), u"abcdefghijklmnopqr");
  EXPECT_EQ(e->Reason(), "broken");
  EXPECT_EQ(e->ErrorCode(), 7);
  EXPECT_EQ(e->URL(), "");
  // The stub stops before a line break and never reaches back over one.
  r.RaiseException<SampleError>("again");
  EXPECT_EQ(r.ParseError()->SrcText(), u"abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(r.ParseError()->SrcTextPos(), 18);
  char16_t c;
  r.ReadNextChar(c);
  r.ReadNextChar(c);
  r.RaiseException<SampleError>("third");
  EXPECT_EQ(r.ParseError()->Line(), 2);
  EXPECT_EQ(r.ParseError()->LinePos(), 1);
  EXPECT_EQ(r.ParseError()->SrcText(), u"second");
  EXPECT_EQ(r.ParseError()->SrcTextPos(), 1);
  // A new document drops the error.
  r.InitString(u"x");
  EXPECT_FALSE(r.ParseError());
}

TEST(TextParseErrorTest, ErrorHandlingModes) {
  for (auto mode : {TextReaderErrorHandling::kSilent, TextReaderErrorHandling::kRaiseAndEat}) {
    TextReader r(kBlock);
    r.InitString(u"abc");
    r.SetErrorHandling(mode);
    EXPECT_NO_THROW(r.RaiseExceptionFmt<SampleError>("The character \"%s\" at %d.", u"\u0416", 3));
    ASSERT_TRUE(r.ParseError());
    EXPECT_EQ(r.ParseError()->Reason(), "The character \"\xD0\x96\" at 3.");
  }
  TextReader r(kBlock);
  r.InitString(u"ab\r\nc");
  r.SetErrorHandling(TextReaderErrorHandling::kRaise);
  char16_t c;
  r.ReadNextChar(c);
  r.ReadNextChar(c);
  try {
    r.RaiseExceptionFmt<SampleError>("Bad \"%s\".", char16_t(u'<'));
    FAIL();
  } catch (const SampleException& e) {
    EXPECT_STREQ(e.ClassName(), "SampleException");
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Reason(), "Bad \"<\".");
    EXPECT_EQ(e.Line(), 1);
    EXPECT_EQ(e.LinePos(), 2);
    EXPECT_EQ(e.SrcText(), u"ab");
    EXPECT_EQ(e.SrcTextPos(), 2);
    EXPECT_STREQ(e.what(),
                 "Bad \"<\".\r\n\r\nReading at:\r\nLine: 1\r\nChar: 2\r\n"
                 "Position in source stub: 2\r\nSource stub:\r\nab");
    EXPECT_EQ(e.GetFormattedErrorText(),
              "Reading at:\r\nLine: 1\r\nChar: 2\r\nPosition in source stub: 2\r\n"
              "Source stub:\r\nab");
  }
  ASSERT_TRUE(r.ParseError());
  EXPECT_EQ(TextReaderException::GetErrorCode(), 0);
}

TEST(TextParseErrorTest, RaiseAndEatOnlySwallowsReaderExceptions) {
  struct OtherError : TextParseError {
    using TextParseError::TextParseError;
    [[noreturn]] void RaiseException() const override { throw std::runtime_error("other"); }
    int32_t ErrorCode() const override { return 1; }
  };
  TextReader r(kBlock);
  r.InitString(u"x");
  r.SetErrorHandling(TextReaderErrorHandling::kRaiseAndEat);
  EXPECT_THROW(r.RaiseException<OtherError>("x"), std::runtime_error);
}

// --- TextBuffer ----------------------------------------------------------------------------

TEST(TextBufferTest, GrowsByDoublingAndFullClearShrinks) {
  TextBuffer b(16);
  b.WriteString(std::u16string(40, u'x'));
  EXPECT_EQ(b.AllocLength(), 64);
  EXPECT_EQ(b.UsedLength(), 40);
  EXPECT_EQ(b.Remaining(), 24);
  b.Clear(false);
  EXPECT_EQ(b.AllocLength(), 64);
  EXPECT_EQ(b.Remaining(), 64);
  b.Clear(true);
  EXPECT_EQ(b.AllocLength(), 16);
  EXPECT_EQ(b.UsedLength(), 0);
  for (int i = 0; i < 17; ++i) b.WriteChar(char16_t(u'a' + i));
  EXPECT_EQ(b.AllocLength(), 32);
  EXPECT_EQ(b.GetBuffer(), u"abcdefghijklmnopq");
}

TEST(TextBufferTest, WriteStringReportsWhereTheTextStands) {
  TextBuffer b(4);
  int32_t position = -1, length = -1;
  b.WriteString(u"ab", position, length);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(length, 2);
  b.WriteString(u"", position, length);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(length, 0);
  b.WriteString(u"cde", position, length);
  EXPECT_EQ(position, 2);
  std::u16string part;
  b.GetBuffer(part, position, length);
  EXPECT_EQ(part, u"cde");
  b.GetBuffer(part);
  EXPECT_EQ(part, u"abcde");
  EXPECT_EQ(b.View(), u"abcde");
}

TEST(TextBufferTest, RemoveFromTheEnd) {
  TextBuffer b(8);
  b.WriteString(u"abc");
  b.RemoveLastChar();
  EXPECT_EQ(b.GetBuffer(), u"ab");
  EXPECT_EQ(b.Remaining(), 6);
  b.RemoveLastString(10);
  EXPECT_EQ(b.UsedLength(), 0);
  EXPECT_EQ(b.Remaining(), b.AllocLength());
  b.RemoveLastChar();
  EXPECT_EQ(b.UsedLength(), 0);
}

TEST(TextBufferTest, RefusesMoreThanItsLengthsCanCount) {
  TextBuffer b(4);
  b.WriteString(u"ab");
  // Only the length is looked at before the refusal; the memory behind it is never read.
  const std::u16string one(1, u'x');
  const std::u16string_view huge(one.data(), size_t(std::numeric_limits<int32_t>::max()) + 1);
  try {
    b.WriteString(huge);
    FAIL();
  } catch (const TextBufferError& e) {
    EXPECT_STREQ(e.ClassName(), "TextBufferError");
  }
  EXPECT_EQ(b.GetBuffer(), u"ab");
}

TEST(TextBufferTest, MoveIntoCopiesSmallTextsAndHandsOverLargeOnes) {
  struct Case {
    const char* desc;
    int32_t length;
    bool handed_over;
  } const kCases[] = {
      {"small", 100, false},
      {"just below the bound", TextBuffer::kMoveLength - 1, false},
      {"at the bound", TextBuffer::kMoveLength, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    TextBuffer buffer(16);
    std::u16string text(static_cast<size_t>(c.length), u'x');
    text.back() = u'y';
    buffer.WriteString(text);
    const int32_t grown = buffer.AllocLength();
    std::u16string out = u"old";
    buffer.MoveInto(out);
    EXPECT_EQ(out, text);
    if (c.handed_over) {
      EXPECT_EQ(buffer.UsedLength(), 0);
      EXPECT_EQ(buffer.AllocLength(), 16);
      EXPECT_EQ(buffer.Remaining(), 16);
    } else {
      EXPECT_EQ(buffer.UsedLength(), c.length);
      EXPECT_EQ(buffer.AllocLength(), grown);
      EXPECT_EQ(buffer.View(), text);
    }
    buffer.WriteString(u"next");
    EXPECT_EQ(buffer.View().substr(buffer.View().size() - 4), u"next");
  }
}

TEST(TextBufferTest, Assign) {
  TextBuffer source(4), target(2);
  source.WriteString(u"hello");
  target.WriteString(u"zz");
  target.Assign(source);
  EXPECT_EQ(target.GetBuffer(), u"hello");
  EXPECT_EQ(target.AllocLength(), source.AllocLength());
  EXPECT_EQ(target.Remaining(), source.Remaining());
  target.WriteString(u"!");
  EXPECT_EQ(target.GetBuffer(), u"hello!");
}

}  // namespace
}  // namespace tolvane::text
