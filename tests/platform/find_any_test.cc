// The two-unit searches that note a third, and the UTF-8 encoding up to a stop unit: every
// vector path the machine supports stops, notes and writes what the scalar reference does,
// for each needle and each unit that looks like one, at every position around the vector
// widths, and never reads or writes past its range.
#include "platform/find_any.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/code_pages.h"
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

// Text drawn from pools of one script each, in runs, so that blocks of one kind (ASCII,
// two-byte, three-byte), mixed blocks and every boundary between them occur; now and then a
// stop unit, a pair, or a half of one.
std::u16string MixedText(uint32_t& seed, size_t length) {
  static const std::u16string kPools[] = {u"abc xyz,.019", u"éßŽžØкмЖЯ", u"中京公園、東寺",
                                           u"a é中Жb"};
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::u16string text;
  while (text.size() < length) {
    const uint32_t pick = next() % 20;
    if (pick == 0) {
      text += u'&';
    } else if (pick == 1) {
      text += u"\U0001F600";
    } else if (pick == 2) {
      text += static_cast<char16_t>(next() % 2 ? 0xD83D : 0xDE00);
    } else {
      const std::u16string& pool = kPools[pick % 4];
      for (uint32_t k = next() % 24; k > 0 && text.size() < length; --k) {
        text += pool[next() % pool.size()];
      }
    }
  }
  text.resize(length);
  return text;
}

TEST(FindAnyTest, Utf8EncodingStopsAndWritesAsTheReferenceDoes) {
  // The reference itself against the platform's UTF-16 to UTF-8 conversion, up to its stop.
  struct Case {
    const char* desc;
    std::u16string text;
    size_t read;
    std::string bytes;
  } const kCases[] = {
      {"ASCII to the stop", u"ab&c", 2, "ab"},
      {"every length of sequence", u"aé中\U0001F600", 5, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a lone high surrogate", u"x\xD800y", 1, "x"},
      {"a lone low surrogate", u"x\xDC00", 1, "x"},
      {"a high surrogate at the end", u"\xD83D", 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    std::string out(3 * c.text.size(), '#');
    size_t read = 99;
    char* end = EncodeUtf8UntilScalar(c.text.data(), c.text.size(), out.data(), u'&', &read);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(std::string(out.data(), end), c.bytes);
  }
  LevelGuard guard;
  uint32_t seed = 7;
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (int round = 0; round < 400; ++round) {
      const size_t length = round % 70;
      const std::u16string text = MixedText(seed, length);
      SCOPED_TRACE(testing::Message() << "round " << round);
      // Sized exactly (three bytes per unit), so that a write past the room shows under ASan.
      std::unique_ptr<char[]> got(new char[3 * length + 1]);
      std::unique_ptr<char[]> want(new char[3 * length + 1]);
      size_t got_read = 0, want_read = 0;
      char* got_end = EncodeUtf8Until(text.data(), length, got.get(), u'&', &got_read);
      char* want_end =
          EncodeUtf8UntilScalar(text.data(), length, want.get(), u'&', &want_read);
      ASSERT_EQ(got_read, want_read);
      ASSERT_EQ(std::string(got.get(), static_cast<size_t>(got_end - got.get())),
                std::string(want.get(), static_cast<size_t>(want_end - want.get())));
      ASSERT_LE(want_read, length);
      // Where the reference stopped: the end, the stop unit, or a surrogate without its half.
      if (want_read < length && text[want_read] != u'&') {
        ASSERT_GE(text[want_read], 0xD800);
        ASSERT_LE(text[want_read], 0xDFFF);
      }
      EXPECT_EQ(std::string(want.get(), static_cast<size_t>(want_end - want.get())),
                Utf16ToUtf8(std::u16string_view(text).substr(0, want_read)));
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
