// The message formatter: placeholders filled in order, outside text never read as a format.
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace TOLVANE_NAMESPACE::platform {
namespace {

TEST(FormatTest, OutsideTextWithPercentSignsIsCopiedAsItIs) {
  // The name imitates placeholders, an escaped percent and a lone percent at its end. If the
  // formatter scanned its own output, the reason text would land in the name's "%s" instead of the
  // template's second one.
  const std::string file_name = "50%s %d %% %n %.8f %";
  EXPECT_EQ(Format("Cannot open file \"%s\". %s", file_name, "No such file or directory"),
            "Cannot open file \"50%s %d %% %n %.8f %\". No such file or directory");
  // An argument's text is not scanned again for the placeholders after it.
  EXPECT_EQ(Format("%s|%s", "%s", "b"), "%s|b");
}

TEST(FormatTest, PlaceholdersTakeArgumentsInOrder) {
  // The results are computed while the table is built, so an exception from a Format call would
  // end the test before the loop and carry no case description.
  struct Case {
    const char* desc;
    std::string got;
    const char* expected;
  } const kCases[] = {
      {"strings and numbers", Format("%s has %d rows, %d%%", "marks", 42, 7),
       "marks has 42 rows, 7%"},
      {"64-bit extremes",
       Format("%d %d", std::numeric_limits<int64_t>::min(), uint32_t{4000000000}),
       "-9223372036854775808 4000000000"},
      {"unsigned above 2^63",
       Format("%d %d", std::numeric_limits<uint64_t>::max(), size_t{1} << 63),
       "18446744073709551615 9223372036854775808"},
      {"missing argument stays visible", Format("%s and %s", "one"), "one and %s"},
      {"extra argument is ignored", Format("plain", 1), "plain"},
      {"lone percent at the end", Format("100%"), "100%"},
      {"unknown specifier stays", Format("%x %s", "a"), "%x a"},
      {"empty and null strings", Format("[%s][%s]", "", static_cast<const char*>(nullptr)), "[][]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(c.got, c.expected);
  }
}

// The limit counts bytes of the input text. In the last case three bytes would end after \xE6, the
// first byte of a three-byte character, so the cut moves back to two bytes and gives "ab...". The
// control character case passes its length of 7 because the text ends in a NUL that a plain
// literal conversion would drop.
TEST(FormatTest, MessageTextEscapesControlCharactersAndCutsLongText) {
  struct Case {
    const char* desc;
    std::string text;
    size_t limit;
    std::string expected;
  } const kCases[] = {
      {"plain text unchanged", "r\xC3\xA9sum\xC3\xA9 \"a\"", 200, "r\xC3\xA9sum\xC3\xA9 \"a\""},
      {"line breaks and tabs", "a\r\nb\tc", 200, "a\\r\\nb\\tc"},
      {"other control characters", std::string("\x01\x1B[2J\x7F\0", 7), 200, "\\x01\\x1B[2J\\x7F\\x00"},
      {"cut with an ellipsis", std::string(300, 'x'), 200, std::string(200, 'x') + "..."},
      {"exactly the limit is kept", std::string(200, 'x'), 200, std::string(200, 'x')},
      {"never inside a character", "ab\xE6\xBC\xA2", 3, "ab..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(MessageText(c.text, c.limit), c.expected);
  }
}

TEST(FormatFixedTest, EightDecimalsWithAPoint) {
  EXPECT_EQ(FormatFixed(0.0L, 8), "0.00000000");
  EXPECT_EQ(FormatFixed(-0.001L, 8), "-0.00100000");
  // The ninth decimal, 4, rounds down, and the eighth stays visible although it is a zero.
  EXPECT_EQ(FormatFixed(12.345678904L, 8), "12.34567890");
  EXPECT_EQ(FormatFixed(1180591620717411303424.0L, 8), "1180591620717411303424.00000000");  // 2^70
  // 1e300 has 301 digits before the point; the point and two decimals make 304.
  EXPECT_EQ(FormatFixed(1e300L, 2).size(), 304u);  // past any small fixed buffer
  // Exactly 128 characters, one more than a 128-byte buffer holds with its terminator.
  EXPECT_EQ(FormatFixed(0.0L, 126), "0." + std::string(126, '0'));
  // This one is 127 characters, which fills a 128-byte buffer exactly once the terminator is
  // added.
  EXPECT_EQ(FormatFixed(0.0L, 125), "0." + std::string(125, '0'));
}

}  // namespace
}  // namespace tolvane::platform
