/*
 * Checks the byte-string helpers: number and boolean parsing, comparing and trimming, 1-based
 * searching and copying, field splitting, XML references, Base64 and code pages. Larger sets of
 * inputs are tables run in a loop, with SCOPED_TRACE naming the row that failed. Split joins two
 * parts of the library, running the field splitter into a StringList and handing the fields back
 * as a vector that compares with ==. The expected values pin down edge cases, such as wrapped hex
 * numbers and broken references, that callers may depend on.
 */
#include "compactxml/compact_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compactxml/string_list.h"

namespace TOLVANE_NAMESPACE::compact {
namespace {

// Blanks are skipped in front but refused behind. Decimal values must fit 32 signed bits, while
// hex digits are taken as a 32-bit pattern: $80000000 gives INT32_MIN and $FFFFFFFF gives -1, but
// $100000000 needs a 33rd bit and fails. Leading zeros do not count, so the nine digits of
// $000000001 still pass. A sign goes before the prefix, as in -$10.
TEST(ByteStrToInt, ParsesDecimalAndHexForms) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } const kCases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"42 ", false, 0},
      {"+7", true, 7},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
      {"$FF", true, 255},
      {"0xFF", true, 255},
      {"0Xff", true, 255},
      {"xFF", true, 255},
      {"XfF", true, 255},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"$000000001", true, 1},
      {"$100000000", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"1a", false, 0},
      {"$G", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Differs from the values in the table, so a successful call that forgets to store its result
    // is noticed. After a failed call the value is not checked.
    int32_t value = 12345;
    EXPECT_EQ(TryByteStrToInt(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ByteStrToInt, FailureNamesTheText) {
  try {
    ByteStrToInt("");
    // FAIL leaves the test function at once, so the second text is not tried when the first one
    // raises nothing.
    FAIL() << "no exception";
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  try {
    ByteStrToInt("2147483648");
    FAIL() << "no exception";
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "'2147483648' is not a valid integer value");
  }
}

// Text that parses as an integer is true unless it is zero, which is why "-5", "$10" and " 1" are
// true. Otherwise "true" in any case counts, and the other words, even "yes" and the empty text,
// give false without an exception.
TEST(ByteStrToBool, IntegersAndWordsInAnyCase) {
  struct Case {
    const char* text;
    bool value;
  } const kCases[] = {
      {"True", true},   {"TRUE", true}, {"tRuE", true}, {"1", true},
      {"-5", true},     {"$10", true},  {"0", false},   {"False", false},
      {"false", false}, {"yes", false}, {"", false},    {" 1", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ByteStrToBool(c.text), c.value);
  }
  // Starts as true so that a stray write of false would show: the Try form reports an unknown word
  // and leaves the variable alone.
  bool unchanged = true;
  EXPECT_FALSE(TryByteStrToBool("maybe", unchanged));
  EXPECT_TRUE(unchanged);
}

TEST(ByteStrToFloat, UsesTheGivenDecimalSeparator) {
  FormatSettings dot;
  dot.decimal_separator = '.';
  struct Case {
    const char* text;
    long double value;
  } const kCases[] = {
      {"12.5", 12.5L},  {" 12.5 ", 12.5L}, {"-12.5", -12.5L},         {"+3", 3.0L},
      {"1e3", 1000.0L}, {"1E3", 1000.0L},  {"2.5e-1", 0.25L},         {"0.000125", 0.000125L},
      {".5", 0.5L},     {"5.", 5.0L},      {"37.617558", 37.617558L},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The tolerance grows with the value: for 1000 it is about 1e-12, for 0.25 about 1.25e-15.
    EXPECT_NEAR(static_cast<double>(ByteStrToFloat(c.text, dot)), static_cast<double>(c.value),
                1e-15 * (1 + std::abs(static_cast<double>(c.value))));
  }
  // Compared exactly: the long double result, rounded to double, must be the same double that the
  // literal gives.
  EXPECT_EQ(static_cast<double>(ByteStrToFloat("37.617558", dot)), 37.617558);
  // The exponent stops growing at 500, which 80 bits still hold; 5000 digits do not.
  EXPECT_GT(ByteStrToFloat("1e99999", dot), 1e499L);
  // About 1e5000, beyond the largest 80-bit value of roughly 1.19e4932.
  const std::string huge(5000, '9');
  for (const std::string& bad :
       {std::string("12,5"), std::string(""), std::string(" "), std::string("-"),
        std::string("abc"), std::string("1.2.3"), huge}) {
    SCOPED_TRACE(bad.substr(0, 20));
    try {
      ByteStrToFloat(bad, dot);
      FAIL() << "no exception";
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("'") + bad + "' is not a valid floating point value");
    }
  }
  FormatSettings comma;
  comma.decimal_separator = ',';
  // The same text is an error above, where the separator is a dot.
  EXPECT_EQ(static_cast<double>(ByteStrToFloat("12,5", comma)), 12.5);
}

TEST(ByteStrings, CompareTrimSearchCopy) {
  EXPECT_TRUE(ByteSameText("", ""));
  EXPECT_TRUE(ByteSameText("Row", "rOW"));
  EXPECT_FALSE(ByteSameText("Row", "Rows"));
  EXPECT_FALSE(ByteSameText("", "a"));
  // Only ASCII letters fold: the bytes of a Cyrillic letter in two cases differ.
  EXPECT_FALSE(ByteSameText("\xD0\xB0", "\xD0\x90"));
  // "[" is 0x5B and "{" is 0x7B, apart by just the 0x20 bit that separates upper and lower case.
  // Folding by that bit without checking for letters would make them equal.
  EXPECT_FALSE(ByteSameText("[", "{"));

  // Trimming takes off control bytes such as 0x01 as well as blanks, and leaves the inner blank.
  EXPECT_EQ(ByteTrim(" \t\x01 ab c\r\n"), "ab c");
  EXPECT_EQ(ByteTrimRight("  ab  "), "  ab");
  EXPECT_EQ(ByteTrim("   "), "");

  // Positions count from 1, which leaves 0 free to mean not found; an empty search text is not
  // found either.
  EXPECT_EQ(BytePos("b", "abcb"), 2);
  EXPECT_EQ(BytePos("x", "abc"), 0);
  EXPECT_EQ(BytePos("", "abc"), 0);
  EXPECT_EQ(BytePosEx("b", "abcb", 3), 4);
  // A start below 1 or past the end finds nothing instead of being moved into range.
  EXPECT_EQ(BytePosEx("b", "abcb", 0), 0);
  EXPECT_EQ(BytePosEx("b", "abcb", 5), 0);

  EXPECT_EQ(ByteCopy("abcdef", 2, 3), "bcd");
  // Unlike the search, copying treats start 0 as 1, and a count past the end stops at the end.
  EXPECT_EQ(ByteCopy("abcdef", 0, 2), "ab");
  EXPECT_EQ(ByteCopy("abcdef", 5, 100), "ef");
  EXPECT_EQ(ByteCopy("abcdef", 7, 1), "");
  EXPECT_EQ(ByteCopy("abcdef", 2, 0), "");
}

std::vector<std::string> Split(std::string_view content) {
  StringList list;
  SplitQuotedFields(" \t\r\n", " \t\r\n", "\"'", list, content);
  std::vector<std::string> fields;
  for (int i = 0; i < list.Count(); ++i) fields.push_back(list[i]);
  return fields;
}

// A quote that opens a field is removed with its partner, while quotes after other bytes stay:
// "a=" keeps them, a field of its own loses them. A closing quote also ends the field without a
// blank, so a="1"'b' gives a="1" and b. An unterminated quote runs to the end of the input.
TEST(SplitQuotedFields, KeepsQuotesOfFieldsThatDoNotStartWithOne) {
  using V = std::vector<std::string>;
  struct Case {
    const char* content;
    V fields;
  } const kCases[] = {
      {"", {}},
      {"   ", {}},
      {"a=\"1\" b='2'", {"a=\"1\"", "b='2'"}},
      {"  a=\"x y\"\t\r\nb=\"z\"  ", {"a=\"x y\"", "b=\"z\""}},
      {"a=\"it's\"", {"a=\"it's\""}},
      {"a = \"1\"", {"a", "=", "1"}},
      {"\"quoted field\" next", {"quoted field", "next"}},
      {"a=\"1\"b=\"2\"", {"a=\"1\"", "b=\"2\""}},
      {"a=\"1\"'b'", {"a=\"1\"", "b"}},
      {"a=\"unterminated", {"a=\"unterminated"}},
      {"\"open", {"open"}},
      {"a=\"\"", {"a=\"\""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(Split(c.content), c.fields);
  }
}

// Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and goes no further. Numbers follow the
// integer parser, signs and leading blanks included. Surrogates become U+FFFD; a value above
// 0x10FFFF keeps its low 16 bits: 9999999 is 0x98967F and gives U+967F, the bytes E9 99 BF. An
// expected text is split before "AB" because the letters would otherwise extend the hex escape.
TEST(XmlTextDecodeUtf8, ReplacesKnownReferencesOnly) {
  struct Case {
    const char* text;
    const char* decoded;
  } const kCases[] = {
      {"plain", "plain"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;&#$44;", "ABCD"},
      {"&#233;", "\xC3\xA9"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#13;&#10;", "\r\n"},
      {"&amp;lt;", "&lt;"},
      {"a & b", "a & b"},
      {"&unknown;", "&unknown;"},
      {"&LT;", "&LT;"},
      {"&#xZZ;", "&#xZZ;"},
      {"&#;", "&#;"},
      {"&verylongname;", "&verylongname;"},
      {"&", "&"},
      {"x&lt", "x&lt"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD800;&#57343;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#128512;&#9999999;", "\xF0\x9F\x98\x80\xE9\x99\xBF"},
      {"&#-1;&#+65;&# 66;", "\xEF\xBF\xBF" "AB"},
      {"a&#1078;b&amp&lt;&&gt", "a\xD0\xB6" "b&amp<&&gt"},
      {"&lt;0123456789abcdefghij&gt;0123456789abcdefghij&",
       "<0123456789abcdefghij>0123456789abcdefghij&"},
      // eleven bytes between "&" and ";" are the most a reference may hold
      {"&#0000000065;", "A"},
      {"&#00000000065;", "&#00000000065;"},
      // the same inside longer text, and runs that reach the end of the input
      {"&#0000000065;0123456789", "A0123456789"},
      {"&#00000000065;0123456789", "&#00000000065;0123456789"},
      {"0123456789abcdef&#65;&amp;x&lt0123456789abcdef;", "0123456789abcdefA&x&lt0123456789abcdef;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XmlTextDecodeUtf8(c.text), c.decoded);
    std::string appended = "kept";
    // The appending form must add behind what the string already holds.
    AppendXmlTextDecodeUtf8(c.text, appended);
    EXPECT_EQ(appended, std::string("kept") + c.decoded);
  }
}

TEST(XmlTextEncode, NamedOrNumeric) {
  EXPECT_EQ(XmlTextEncode("a<b>&\"'c", false), "a&lt;b&gt;&amp;&quot;&apos;c");
  // With true the five characters become decimal references instead of names, "<" being 60; bytes
  // outside ASCII pass unchanged.
  EXPECT_EQ(XmlTextEncode("a<b>&\"'c", true), "a&#60;b&#62;&#38;&#34;&#39;c");
  EXPECT_EQ(XmlTextEncode("\xD0\x96 plain", true), "\xD0\x96 plain");
}

TEST(Base64DecodeByteStr, GroupsAndSkippedBytes) {
  struct Case {
    const char* text;
    // A std::string, since one result starts with a zero byte, at which a C string would end.
    std::string decoded;
  } const kCases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},
      {"T", ""},
      {"TW\r\nFu\nTW=E=", "ManMa"},
      {"AAEC/w==", std::string("\x00\x01\x02\xFF", 4)},
  };
  // Bytes outside the alphabet are skipped, "=" in the middle included. What remains at the end
  // yields its whole bytes: three characters give two, two give one, and a lone one gives none.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64DecodeByteStr(c.text), c.decoded);
  }
}

TEST(CodePages, NamesAndConversions) {
  EXPECT_EQ(CodePageFromName("UTF-8"), 65001u);
  EXPECT_EQ(CodePageFromName(""), 0u);
  EXPECT_EQ(CodePageFromName("no-such-encoding"), 0u);
  EXPECT_EQ(ByteStrToUtf8("", 1252), "");
  EXPECT_EQ(ByteStrToUtf8("caf\xE9", 1252), "caf\xC3\xA9");
  EXPECT_EQ(Utf8ToByteStr("caf\xC3\xA9", 1252), "caf\xE9");
  // Code page 0, which is also the result for an unknown name, passes the bytes through unchanged.
  EXPECT_EQ(ByteStrToUtf8("\xC3\xA9", 0), "\xC3\xA9");
}

}  // namespace
}  // namespace tolvane::compact
