// The two-unit searches that note a third, and the ASCII narrowing: every vector path the
// machine supports stops and notes where the scalar reference does, for each needle and each
// unit that looks like one, at every position around the vector widths, and never reads or
// writes past its range.
#include "platform/find_any.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cpu_dispatch.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

class LevelGuard {
 public:
  ~LevelGuard() { SetSimdLevel(DetectedSimdLevel()); }
};

constexpr size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};

TEST(FindAnyTest, ReferenceFindsTheFirstOfTwoAndNotesTheThird) {
  struct Case {
    const char* desc;
    std::string text;
    size_t at;
    bool noted;
  } cases[] = {
      {"none", "abcdef", 6, false},
      {"the first needle", "ab\"cd<e", 2, false},
      {"the second before the first", "a<b\"c", 1, false},
      {"the noted one before", "abc&d\"", 5, true},
      {"the noted one after", "ab\"c&", 2, false},
      {"the noted one and no stop", "a&b", 3, true},
      {"a stop at the start", "\"&", 0, false},
      {"a byte with a needle's low bits", "a\xA2" "b\xA6", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const char* p = c.text.data();
    bool noted = !c.noted;
    EXPECT_EQ(FindAnyOf2NotingScalar(p, p + c.text.size(), '"', '<', '&', &noted) - p,
              static_cast<ptrdiff_t>(c.at));
    EXPECT_EQ(noted, c.noted);
    std::u16string wide;
    for (char b : c.text) wide.push_back(static_cast<unsigned char>(b));
    noted = !c.noted;
    EXPECT_EQ(FindAnyOf2NotingScalar(wide.data(), wide.data() + wide.size(), u'"', u'<', u'&',
                                     &noted) -
                  wide.data(),
              static_cast<ptrdiff_t>(c.at));
    EXPECT_EQ(noted, c.noted);
  }
}

TEST(FindAnyTest, EveryPathStopsAndNotesWhereTheReferenceDoes) {
  LevelGuard guard;
  // The needles, units equal to a needle in their low byte, and plain ones.
  const std::vector<char16_t> probes = {u'"', u'<', u'&', u'\'', char16_t{0x223C}, char16_t{0x2622},
                                        char16_t{0x0126}, u'x', char16_t{0xFFFF}, 0};
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (size_t length : kLengths) {
      // On the heap, sized exactly, so that a read past the range shows under ASan; a needle
      // right behind the range must not be found.
      std::unique_ptr<char16_t[]> wide(new char16_t[length + 1]);
      std::unique_ptr<char[]> bytes(new char[length + 1]);
      // A stop at every position (at == length: none), an '&' near it on either side, at
      // either end or nowhere (length).
      for (size_t at = 0; at <= length; ++at) {
        for (size_t mark : {length, size_t{0}, at - 1, at + 1, length - 1}) {
          if (mark > length) continue;
          for (char16_t probe : probes) {
            if (at == length && probe != probes[0]) break;
            SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(probe) << " at " << at
                                            << ", '&' at " << mark << " of " << length);
            for (size_t i = 0; i <= length; ++i) {
              wide[i] = i == length ? u'"' : u'y';
              bytes[i] = i == length ? '"' : 'y';
            }
            if (mark < length) {
              wide[mark] = u'&';
              bytes[mark] = '&';
            }
            if (at < length) {
              wide[at] = probe;
              bytes[at] = static_cast<char>(probe);
            }
            bool noted = false, expected_noted = true;
            ASSERT_EQ(FindAnyOf2Noting(wide.get(), wide.get() + length, u'"', u'<', u'&', &noted),
                      FindAnyOf2NotingScalar(wide.get(), wide.get() + length, u'"', u'<', u'&',
                                             &expected_noted));
            ASSERT_EQ(noted, expected_noted);
            noted = false;
            expected_noted = true;
            ASSERT_EQ(FindAnyOf2Noting(bytes.get(), bytes.get() + length, '"', '<', '&', &noted),
                      FindAnyOf2NotingScalar(bytes.get(), bytes.get() + length, '"', '<', '&',
                                             &expected_noted));
            ASSERT_EQ(noted, expected_noted);
          }
        }
      }
    }
  }
}

TEST(FindAnyTest, NarrowingTakesTheAsciiPrefixOnEveryPath) {
  LevelGuard guard;
  // Units beyond ASCII, and the ASCII unit asked to stop at.
  const std::vector<char16_t> stops = {0x80, 0xFF, 0x100, 0x3C3C, 0xD800, 0xFFFF, u'&', 0x2600};
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (size_t length : kLengths) {
      // at == length: no stop, the whole range is ASCII.
      for (size_t at = 0; at <= length; ++at) {
        for (char16_t stop : stops) {
          SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(stop) << " at " << at
                                          << " of " << length);
          std::unique_ptr<char16_t[]> in(new char16_t[length + 1]);
          for (size_t i = 0; i < length; ++i) {
            const char16_t u = static_cast<char16_t>(0x20 + (i * 7) % 0x5F);
            in[i] = u == u'&' ? u'q' : u;
          }
          if (at < length) in[at] = stop;
          in[length] = 0x7F;  // ASCII past the range must not be taken
          std::unique_ptr<char[]> out(new char[length + 1]);
          const size_t got = NarrowAsciiPrefix16(in.get(), length, out.get(), u'&');
          ASSERT_EQ(got, at);
          for (size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], static_cast<char>(in[i])) << i;
          std::unique_ptr<char[]> reference(new char[length + 1]);
          ASSERT_EQ(NarrowAsciiPrefix16Scalar(in.get(), length, reference.get(), u'&'), at);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
