// The UTF-16 scans: every vector path the machine supports stops where the scalar
// reference stops, for every ASCII code unit and the special ones beyond, at every
// position around the vector widths.
#include "platform/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cpu_dispatch.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

class LevelGuard {
 public:
  // Runs also when an ASSERT returns from the test early, so a forced level does not leak into the
  // tests that follow.
  ~LevelGuard() { SetSimdLevel(DetectedSimdLevel()); }
};

// Units that stop a run, or look as if they might.
std::vector<char16_t> Probes() {
  std::vector<char16_t> units;
  for (char16_t c = 0; c < 0x80; ++c) units.push_back(c);
  // The surrogate values are the edges of both halves, with the nearest unit outside on either
  // side. U+3C00 carries the byte of '<' in its high half and U+2026 the byte of '&' in its low
  // half, which would expose a comparison of bytes instead of units.
  for (char16_t c : {u'\u00A0', u'\u0416', char16_t{0xD7FF}, char16_t{0xD800}, char16_t{0xDBFF},
                     char16_t{0xDC00}, char16_t{0xDFFF}, char16_t{0xE000}, u'\uFFFD', u'\uFFFE', u'\uFFFF',
                     u'\u3C00', u'\u003C', u'\u2026', u'\u0100'}) {
    units.push_back(c);
  }
  return units;
}

// A quote ends a run or passes depending on the flag: in ab"c'd the run is 2 when quotes stop it
// and the whole 6 when they do not. A lone surrogate passes in both modes.
TEST(ScanTest, ReferenceStopsAtTheDelimitersOnly) {
  struct Case {
    const char* desc;
    std::u16string text;
    size_t text_run;     // stopping at quotes
    size_t content_run;  // quotes pass
  } cases[] = {
      {"plain", u"abc\tdef", 7, 7},
      {"a tag", u"ab<c", 2, 2},
      {"a quote", u"ab\"c'd", 2, 6},
      {"line feed", u"ab\ncd", 2, 2},
      {"closing bracket", u"a[b]c", 3, 3},
      {"U+FFFE", u"ab\uFFFEc", 2, 2},
      {"non-ASCII passes", std::u16string{0x0416, 0xD800, 0xFFFD, u'>'}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(ScanPlainRun16Scalar(c.text.data(), c.text.size(), true), c.text_run);
    EXPECT_EQ(ScanPlainRun16Scalar(c.text.data(), c.text.size(), false), c.content_run);
  }
}

// A value run stops at the quote that encloses it, so ab"c'd gives 2 in double quotes and 4 in
// single quotes. The normalised scan also stops at a tab and at surrogates: 'a' followed by a pair
// gives 1 there, while the other two columns run through all 3 units.
TEST(ScanTest, ValueReferenceStopsAtItsQuoteAndTheValueDelimiters) {
  struct Case {
    const char* desc;
    std::u16string text;
    size_t double_quoted;  // the run of a value in double quotes
    size_t single_quoted;
    size_t normalised;  // the run of a normalised value in double quotes
  } cases[] = {
      {"plain with a tab", u"abc\tdef", 7, 7, 3},
      {"the other quote passes", u"ab\"c'd", 2, 4, 2},
      {"markup that values may hold", u"a>b]c", 5, 5, 5},
      {"a tag", u"ab<c", 2, 2, 2},
      {"a reference", u"ab&c", 2, 2, 2},
      {"carriage return", u"ab\rcd", 2, 2, 2},
      {"U+FFFF", u"ab\uFFFFc", 2, 2, 2},
      {"non-ASCII passes", std::u16string{0x0416, 0xD7FF, 0xE000, 0xFFFD, u'"'}, 4, 5, 4},
      {"a high surrogate", std::u16string{u'a', 0xD800, 0xDC00}, 3, 3, 1},
      {"a low surrogate", std::u16string{u'a', 0xDFFF}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(ScanValueRun16Scalar(c.text.data(), c.text.size(), u'"'), c.double_quoted);
    EXPECT_EQ(ScanValueRun16Scalar(c.text.data(), c.text.size(), u'\''), c.single_quoted);
    EXPECT_EQ(ScanNormalisedValueRun16Scalar(c.text.data(), c.text.size(), u'"'), c.normalised);
  }
}

TEST(ScanTest, EveryPathStopsWhereTheReferenceStops) {
  LevelGuard guard;
  const std::vector<char16_t> probes = Probes();
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    // Without this check a level that was not taken would leave another path running, and the
    // comparisons would pass without testing the named one.
    ASSERT_EQ(SetSimdLevel(level), level);
    for (size_t length : {size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{31},
                          size_t{32}, size_t{33}, size_t{70}}) {
      // Every position of one length past each vector width; the ends of the others.
      const bool every = length == 16 || length == 33;
      // For the other lengths this visits position 0 and then the last one: length 70 gives 0 and
      // 69. The test for at + 1 == length is what ends the loop; without it, at would be set to
      // length - 1 again and again.
      for (size_t at = 0; at < length; at = every || at + 1 == length ? at + 1 : length - 1) {
        std::u16string text(length, u'x');
        for (char16_t probe : probes) {
          // Overwrites the previous probe, so the text holds one probe at a time and the rest
          // stays 'x'.
          text[at] = probe;
          SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(probe) << " at " << at
                                          << " of " << length);
          for (bool quotes : {true, false}) {
            ASSERT_EQ(ScanPlainRun16(text.data(), length, quotes),
                      ScanPlainRun16Scalar(text.data(), length, quotes));
          }
          for (char16_t quote : {u'"', u'\''}) {
            ASSERT_EQ(ScanValueRun16(text.data(), length, quote),
                      ScanValueRun16Scalar(text.data(), length, quote));
            ASSERT_EQ(ScanNormalisedValueRun16(text.data(), length, quote),
                      ScanNormalisedValueRun16Scalar(text.data(), length, quote));
          }
          // The needle is the probe itself, so a match lies at this position. When the probe is
          // 'x', both searches must return the start of the text instead.
          ASSERT_EQ(FindUnit16(text.data(), text.data() + length, probe),
                    FindUnit16Scalar(text.data(), text.data() + length, probe));
        }
        // U+1234 is not among the probes, so this is a miss, which returns the end pointer and not
        // null.
        EXPECT_EQ(FindUnit16(text.data(), text.data() + length, u'\u1234'), text.data() + length);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
