// Code pages: our own UTF-8/UTF-16 code and iconv behind the same converter interface.
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/utf8.h"
#include "utf8_reference.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(CodePagesTest, RoundTripsThroughTableEntries) {
  struct Case {
    uint32_t code_page;
    std::u16string text;
    std::string bytes;
  } const kCases[] = {
      {1251, u"Пристань №1",
       Bytes({0xCF, 0xF0, 0xE8, 0xF1, 0xF2, 0xE0, 0xED, 0xFC, 0x20, 0xB9, 0x31})},
      {28591, u"Café ÿ\u0080", Bytes({0x43, 0x61, 0x66, 0xE9, 0x20, 0xFF, 0x80})},
      {932, u"日本a｡", Bytes({0x93, 0xFA, 0x96, 0x7B, 0x61, 0xA1})},
      {1200, u"A\u00e9\U0001F600", Bytes({0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE})},
      {1201, u"A\u00e9\U0001F600", Bytes({0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})},
      {65001, u"A\u00e9\u20ac\U0001F600",
       Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80})},
      {20866, u"Привет", Bytes({0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4})},
      // the first supplementary character, and a low surrogate of exactly DC00
      {65001, u"\U00010000", Bytes({0xF0, 0x90, 0x80, 0x80})},
      {65001, u"\U0001F400", Bytes({0xF0, 0x9F, 0x90, 0x80})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code_page);
    ASSERT_TRUE(IsCodePageSupported(c.code_page));
    EXPECT_EQ(MultiByteToWide(c.code_page, c.bytes), c.text);
    EXPECT_EQ(WideToMultiByte(c.code_page, c.text), c.bytes);
    // A reused converter appends and starts each call afresh.
    auto converter = CodePageConverter::Create(c.code_page);
    EXPECT_EQ(converter->CodePage(), c.code_page);
    std::u16string text = u">";
    converter->ToUtf16(c.bytes, text);
    converter->ToUtf16(c.bytes, text);
    EXPECT_EQ(text, u">" + c.text + c.text);
    std::string bytes = "<";
    converter->FromUtf16(c.text, bytes);
    EXPECT_EQ(bytes, "<" + c.bytes);
  }
}

// Decoders that hold a character back for a combining mark (Vietnamese, 1258) give it up
// at the end of the input: no text loses its last character.
TEST(CodePagesTest, TheLastCharacterIsNeverHeldBack) {
  for (uint32_t code_page : {1258u, 1252u, 1251u, 932u, 50220u}) {
    SCOPED_TRACE(code_page);
    auto converter = CodePageConverter::Create(code_page);
    std::u16string text;
    converter->ToUtf16("hello", text);
    EXPECT_EQ(text, u"hello");
    text.clear();
    converter->ToUtf16("h", text);
    EXPECT_EQ(text, u"h");
  }
}

TEST(CodePagesTest, EverySingleByteOfLatin1RoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string text = MultiByteToWide(28591, all);
  ASSERT_EQ(text.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(text[b], static_cast<char16_t>(b));
  EXPECT_EQ(WideToMultiByte(28591, text), all);
}

TEST(CodePagesTest, BadInputBecomesReplacementCharacters) {
  struct Case {
    const char* desc;
    uint32_t code_page;
    std::string bytes;
    std::u16string text;
  } const kCases[] = {
      {"UTF-8 stray continuation", 65001, Bytes({0x61, 0x80, 0x62}), u"a\uFFFDb"},
      {"UTF-8 overlong", 65001, Bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
      {"UTF-8 encoded surrogate", 65001, Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 beyond U+10FFFF", 65001, Bytes({0xF4, 0x90, 0x80, 0x80}),
       u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UTF-8 cut at the end", 65001, Bytes({0x61, 0xE2, 0x82}), u"a\uFFFD"},
      {"UTF-16 odd byte count", 1200, Bytes({0x41, 0x00, 0x42}), u"A\uFFFD"},
      {"Shift-JIS cut at the end", 932, Bytes({0x61, 0x93}), u"a\uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(MultiByteToWide(c.code_page, c.bytes), c.text);
  }
  // Lone surrogates cannot be UTF-8; characters outside a code page become '?'.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t{0xD800} + u"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToMultiByte(1251, u"a€日"), "a\x88?");
}

// The reference decoder of tests/platform/utf8_reference.h: the fast paths for ASCII runs
// and 2- and 3-byte sequences must give exactly what it gives.
std::u16string ReferenceUtf8ToUtf16(const std::string& s) {
  return testing::ReferenceUtf8::Get().Decode(s);
}

TEST(CodePagesTest, Utf8DecodingAgreesWithAPlainDecoderOnMixedAndDamagedText) {
  // Pieces of every length class, well-formed and not, glued at random so that each
  // lands at every offset of the sixteen-byte ASCII runs and at the end of the input.
  const std::string kPieces[] = {
      "a", "plain ascii text ", "\xC3\xA9", "\xD0\x96", "\xE6\x97\xA5", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\xED\xA0\x80",
      "\xE0\x80\xAF", "\xC1\xBF", "\xFF", "\xF4\x90\x80\x80", "0123456789abcdef", " "};
  std::srand(7);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int count = std::rand() % 24;
    for (int k = 0; k < count; ++k) bytes += kPieces[std::rand() % std::size(kPieces)];
    std::u16string got = u"<";  // appending keeps what was there
    AppendUtf8ToUtf16(bytes, got);
    ASSERT_EQ(got, u"<" + ReferenceUtf8ToUtf16(bytes)) << "round " << round;
  }
}

TEST(CodePagesTest, LongUtf8TextDecodesAsOneWholeDecodeWould) {
  // Text far longer than the pieces the conversion decodes at a time: every sequence and
  // every damaged one must come out as a decode of the whole text gives it, wherever a
  // piece ends. The front shift moves each piece end across every offset of the pattern.
  const std::string kPattern =
      "ab\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\x80\x80\xE2\x82 \xF0\x9F\xC3\xA9\xED\xA0\x80"
      "\xF4\x90\x80\x80\xE0\x80\xAFxyz\xFF\xC3";
  struct Case {
    const char* desc;
    std::string body;
  } const kCases[] = {
      {"mixed and damaged sequences", [&] {
         std::string s;
         while (s.size() < 40000) s += kPattern;
         return s;
       }()},
      {"a long run of continuation bytes", "a\xE6" + std::string(30000, '\x80') + "b"},
      {"a long run of lead bytes", std::string(30000, '\xF0') + "\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (size_t shift = 0; shift <= kPattern.size() + 4; ++shift) {
      const std::string bytes = std::string(shift, '.') + c.body;
      std::u16string whole(bytes.size(), u'\0');
      whole.resize(DecodeUtf8Scalar(bytes.data(), bytes.size(), whole.data(),
                                    Utf8Errors::kReplace)
                       .written);
      std::u16string got = u"<";
      AppendUtf8ToUtf16(bytes, got);
      ASSERT_EQ(got, u"<" + whole) << "shift " << shift;
    }
  }
}

TEST(CodePagesTest, CodePagesWithoutAConverterFailWhenTheConverterIsMade) {
  for (uint32_t code_page : {0u, 1361u, 12345u, 65002u}) {
    SCOPED_TRACE(code_page);
    EXPECT_FALSE(IsCodePageSupported(code_page));
    EXPECT_EQ(IconvNameOfCodePage(code_page), nullptr);
    EXPECT_THROW(CodePageConverter::Create(code_page), CodePageError);
    EXPECT_THROW(MultiByteToWide(code_page, "x"), CodePageError);
  }
  try {
    CodePageConverter::Create(12345);
  } catch (const CodePageError& error) {
    EXPECT_STREQ(error.what(), "Code page 12345 is not supported");
  }
}

TEST(CodePagesTest, NamesAndTheSystemDefault) {
  struct Case {
    const char* name;
    uint32_t code_page;
  } const kCases[] = {
      {"UTF-8", 65001},        {"utf-16", 1200},   {"UTF-16BE", 1201}, {"Windows-1251", 1251},
      {"ISO-8859-1", 28591},   {"Shift_JIS", 932}, {"koi8-r", 20866},  {"", 0},
      {"no-such-encoding", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePageFromName(c.name), c.code_page);
  }
  // Whatever the locale says.
  ::setenv("LANG", "ru_RU.CP1251", 1);
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SystemDefaultCodePage(), 65001u);
}

}  // namespace
}  // namespace tolvane::platform
