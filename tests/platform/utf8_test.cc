// The UTF-8 decoder: maximal subparts become one U+FFFD each, the stopping policy stops in
// front of the first one, and the fast decoder gives exactly what the scalar one gives.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utf8_reference.h"

namespace tolvane::platform {
namespace {

std::u16string Decode(const std::string& bytes, bool scalar) {
  std::u16string out(bytes.size(), u'\0');
  const Utf8DecodeResult r = scalar ? DecodeUtf8Scalar(bytes.data(), bytes.size(), out.data(),
                                                       Utf8Errors::kReplace)
                                    : DecodeUtf8(bytes.data(), bytes.size(), out.data(),
                                                 Utf8Errors::kReplace);
  EXPECT_EQ(r.read, bytes.size());
  EXPECT_EQ(r.invalid, 0u);
  out.resize(r.written);
  return out;
}

constexpr char16_t R = 0xFFFD;

TEST(Utf8Test, EachMaximalSubpartBecomesOneReplacement) {
  struct Case {
    const char* desc;
    std::string bytes;
    std::u16string expected;
  };
  const Case kCases[] = {
      {"the example of the Unicode standard",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
      {"a lone continuation byte", "a\x80z", {u'a', R, u'z'}},
      {"bytes that lead nothing", "\xC0\xC1\xF5\xFF", {R, R, R, R}},
      {"overlong 2-byte form", "\xC1\xBF", {R, R}},
      {"overlong 3-byte form: E0 then a byte below A0", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate: ED then a byte above 9F", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"3-byte sequence cut by an ASCII byte", "\xE6\x97z", {R, u'z'}},
      {"4-byte sequence cut at the end", "\xF0\x9F\x98", {R}},
      {"2-byte lead cut at the end", "ab\xC3", {u'a', u'b', R}},
      {"valid characters around damage keep their value",
       "\xC3\xA9 \xFF \xE6\x97\xA5\xF0\x9F\x98\x80",
       {0xE9, u' ', R, u' ', 0x65E5, 0xD83D, 0xDE00}},
      {"U+FFFD itself is a character", "\xEF\xBF\xBD", {R}},
      {"the highest scalar value", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(Decode(c.bytes, true), c.expected);
    EXPECT_EQ(Decode(c.bytes, false), c.expected);
    EXPECT_EQ(testing::ReferenceUtf8::Get().Decode(c.bytes), c.expected);
  }
}

TEST(Utf8Test, StoppingPolicyStopsInFrontOfTheFirstSubpart) {
  struct Case {
    const char* desc;
    std::string bytes;
    size_t read, written, invalid;
  };
  const Case kCases[] = {
      {"all valid", "a\xC3\xA9z", 4, 3, 0},
      {"invalid after text", "ab\xE6\x97z", 2, 2, 2},
      {"invalid first", "\xFF\xC3\xA9", 0, 0, 1},
      {"cut 4-byte sequence after a long ASCII run", std::string(40, 'x') + "\xF0\x9F\x98", 40,
       40, 3},
      {"surrogate after a 4-byte character", "\xF0\x9F\x98\x80\xED\xA0\x80", 4, 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    for (bool scalar : {true, false}) {
      std::u16string out(c.bytes.size(), u'\0');
      const Utf8DecodeResult r =
          scalar ? DecodeUtf8Scalar(c.bytes.data(), c.bytes.size(), out.data(), Utf8Errors::kStop)
                 : DecodeUtf8(c.bytes.data(), c.bytes.size(), out.data(), Utf8Errors::kStop);
      EXPECT_EQ(r.read, c.read);
      EXPECT_EQ(r.written, c.written);
      EXPECT_EQ(r.invalid, c.invalid);
    }
  }
}

TEST(Utf8Test, FastAndScalarDecodersAgreeAtEveryAlignment) {
  // Pieces of every length class, well-formed and not, glued at random so that each lands
  // at every offset of the sixteen-byte ASCII runs and at the end of the input.
  const std::string kPieces[] = {
      "a", "plain ascii text ", "\xC3\xA9", "\xD0\x96", "\xE6\x97\xA5", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\xED\xA0\x80",
      "\xE0\x80\xAF", "\xC1\xBF", "\xFF", "\xF4\x90\x80\x80", "0123456789abcdef", " ",
      "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF"};
  std::srand(11);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int count = std::rand() % 24;
    for (int k = 0; k < count; ++k) bytes += kPieces[std::rand() % std::size(kPieces)];
    const std::u16string expected = testing::ReferenceUtf8::Get().Decode(bytes);
    ASSERT_EQ(Decode(bytes, true), expected) << "round " << round;
    ASSERT_EQ(Decode(bytes, false), expected) << "round " << round;
  }
}

TEST(Utf8Test, EveryShortByteStringAgreesWithTheReference) {
  // All strings of one and two bytes, and three-byte strings over the bytes where the rules
  // change, so that every boundary of the lead and continuation ranges is crossed.
  const int kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                        0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                        0xF4, 0xF5, 0xFF};
  const auto check = [](const std::string& bytes) {
    const std::u16string expected = testing::ReferenceUtf8::Get().Decode(bytes);
    ASSERT_EQ(Decode(bytes, true), expected);
    ASSERT_EQ(Decode(bytes, false), expected);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int a : kEdges) {
    for (int b : kEdges) {
      for (int c : kEdges) {
        for (int d : {0x41, 0x80, 0xBF, 0xC0}) {
          check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)});
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
