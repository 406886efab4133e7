// The value helpers: the UTF-8 check at every offset of its sixteen-byte blocks, numbers
// that must read back whole, and Base64 both ways.
#include "dataset/engine/value_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tolvane::dataset::engine {
namespace {

// Puts sixteen short sequences, valid and broken, at shifting places between known good text. The
// broken ones stand at the borders of the UTF-8 rules: C1 BF and E0 9F BF are longer than needed,
// ED A0 80 is the first surrogate, and F4 90 80 80 is the first value past U+10FFFF.
TEST(ValueText, Utf8CheckHoldsAtEveryOffsetOfItsBlocks) {
  struct Case {
    const char* desc;
    std::string bytes;
    bool valid;
  } const kCases[] = {
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE4\xB8\xAD", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"largest", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"lone tail", "\x80", false},
      {"cut two-byte", "\xC3", false},
      {"cut four-byte", "\xF0\x9F\x98", false},
      {"overlong two-byte", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"never a byte", "\xFF", false},
      {"lead then ASCII", "\xE4" "a\xAD", false},
      {"extra tail", "\xC3\xA9\xA9", false},
  };
  for (const Case& c : kCases) {
    for (size_t before = 0; before < 34; ++before) {
      // With 0 the sequence ends the input, with 1 a single byte follows it, and with 17 more than
      // a whole block does. A cut sequence is thus met both by the end of the input and by a 'z'
      // where a tail byte should be.
      for (size_t after : {0, 1, 17}) {
        SCOPED_TRACE(std::string(c.desc) + " after " + std::to_string(before));
        // Mixed padding, so that blocks also hold other multi-byte characters.
        std::string pad_before, pad_after(after, 'z');
        // One step in five adds two bytes, so 33 steps make 39 bytes. Lengths such as 5 are
        // skipped, but the same place in a block is reached at 21, so the sixteen offsets are
        // still covered.
        for (size_t i = 0; i < before; ++i) pad_before += i % 5 == 4 ? "\xD0\x96" : "a";
        std::string text = pad_before + c.bytes + pad_after;
        EXPECT_EQ(IsValidUtf8(text.data(), text.size()), c.valid);
      }
    }
  }
}

TEST(ValueText, NumbersReadBackWhole) {
  char text[kNumberTextMax];
  for (double d : {0.1, -0.0, 1e-310, 1.7976931348623157e308, 123456.789}) {
    double back;
    // FormatDouble fills the buffer and returns the length, and both happen before ParseDouble
    // starts, as arguments are evaluated before the call.
    ASSERT_TRUE(ParseDouble(text, FormatDouble(d, text), &back));
    // Needed beside the comparison below, because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(d));
    EXPECT_EQ(back, d);
  }
  int64_t i;
  // Its magnitude is one more than the largest int64_t, so a parser that reads the digits first
  // and negates afterwards would overflow here.
  const std::string low = "-9223372036854775808";
  EXPECT_TRUE(ParseInt64(low.data(), low.size(), &i));
  EXPECT_EQ(i, std::numeric_limits<int64_t>::min());
  // The first is one past the maximum. The others show that blanks, exponents and hex prefixes are
  // not skipped or half read: the whole text must be an integer.
  for (const char* bad : {"9223372036854775808", "", "-", "1 ", " 1", "1e3", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseInt64(bad, std::char_traits<char>::length(bad), &i));
  }
  bool b;
  for (const char* yes : {"true", "TRUE", "True", "1"}) {
    EXPECT_TRUE(ParseBool(yes, std::char_traits<char>::length(yes), &b) && b) << yes;
  }
  EXPECT_FALSE(ParseBool("yes", 3, &b));
}

// Plain decimals of every length and point position, in both code unit widths, give the
// bits the library's full parse gives; so do the near misses that must take the full parse
// or fail the same way, and integers with and without room for overflow.
TEST(ValueText, DecimalsReadAsTheFullParseReadsThem) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The shift keeps
  // the upper 31 bits of the generator's state.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  std::vector<std::string> texts = {"0", "-0", "0.0", "-0.0", "1.", ".5", "-.5", "1.2.3", "-",
                                    "", "1e5", "1.5e-3", "+2.5", "999999999999999",
                                    "9999999999999999", "0.000000000000001", "123456789.1234567",
                                    "3.14x", "1..2", "inf", "nan", "--1"};
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(next());
    digits += std::to_string(next());
    // Leaves 1 to 17 digits. When the two numbers together are shorter than that, resize appends
    // zero bytes, which makes a text that both parses have to refuse.
    digits.resize(1 + next() % 17);
    std::string text = next() % 2 ? "-" : "";
    // May fall before the first digit, giving ".123", or after the last, in which case no point is
    // written.
    const size_t point = next() % (digits.size() + 1);
    text += digits.substr(0, point);
    if (point < digits.size()) text += "." + digits.substr(point);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    double expected = 0;
    const char* from = text.data();
    // ParseDouble takes a leading plus, but std::from_chars does not, so it is stepped over for
    // the reference parse.
    if (!text.empty() && text[0] == '+') ++from;
    const auto [ptr, ec] = std::from_chars(from, text.data() + text.size(), expected);
    // from_chars stops quietly at the first character it cannot use. For "3.14x" it reports
    // success with ptr at the 'x', so the text counts as valid only if ptr reached the end.
    const bool valid = !text.empty() && from != text.data() + text.size() && ec == std::errc() &&
                       ptr == text.data() + text.size();
    double got = 0;
    ASSERT_EQ(ParseDouble(text.data(), text.size(), &got), valid);
    // Copying char by char is enough because these texts are ASCII, where one byte equals one
    // UTF-16 unit.
    const std::u16string wide(text.begin(), text.end());
    double got_wide = 0;
    ASSERT_EQ(ParseDouble(wide.data(), wide.size(), &got_wide), valid);
    if (!valid) continue;
    // Bits rather than doubles are compared, so that "-0" keeps its sign and "nan" can match
    // itself.
    uint64_t bits[3];
    std::memcpy(&bits[0], &expected, 8);
    std::memcpy(&bits[1], &got, 8);
    std::memcpy(&bits[2], &got_wide, 8);
    EXPECT_EQ(bits[1], bits[0]);
    EXPECT_EQ(bits[2], bits[0]);
  }
  // Eighteen nines is the largest number of its length and still far below the limit of about
  // 9.22e18; with nineteen digits overflow becomes possible. The case ending in 809 lies one below
  // the minimum.
  struct IntCase {
    const char* text;
    bool valid;
    int64_t value;
  } const kInts[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"+17", true, 17},
      {"999999999999999999", true, 999999999999999999},
      {"-999999999999999999", true, -999999999999999999},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775809", false, 0},
      {"12a", false, 0},
      {"1-", false, 0},
      {"+", false, 0},
      {"\xB1", false, 0},
  };
  for (const IntCase& c : kInts) {
    SCOPED_TRACE(c.text);
    int64_t v = -1;
    ASSERT_EQ(ParseInt64(c.text, std::char_traits<char>::length(c.text), &v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(ValueText, Base64BothWaysAndItsErrors) {
  // Lengths 0 to 69 pass through each remainder modulo three many times, with and without a long
  // run of whole groups before it.
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 37));
    std::string encoded(Base64EncodedSize(n), '\0');
    EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), n, encoded.data());
    // Leaves at least four bytes of room beyond the result: 9 bytes for n = 4. The comparison
    // below therefore looks at the first n bytes only.
    std::string decoded(n / 3 * 3 + 6, '\0');
    ptrdiff_t got = DecodeBase64(encoded.data(), encoded.size(), decoded.data());
    // The result is the number of bytes written, and -1 stands for bad input, hence the signed
    // comparison.
    ASSERT_EQ(got, static_cast<ptrdiff_t>(n));
    EXPECT_EQ(decoded.substr(0, n), bytes);
  }
  char out[16];
  EXPECT_EQ(DecodeBase64("QU JD\r\n", 7, out), 3);  // white space is skipped
  EXPECT_EQ(DecodeBase64("QUJD=Q", 6, out), -1);    // text after the padding
  EXPECT_EQ(DecodeBase64("Q", 1, out), -1);         // a lone sixth of a byte
  EXPECT_EQ(DecodeBase64("QU*D", 4, out), -1);
}

}  // namespace
}  // namespace tolvane::dataset::engine
