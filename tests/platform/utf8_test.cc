// The UTF-8 decoder: maximal subparts become one U+FFFD each, the stopping policy stops in
// front of the first one, and the fast decoder gives exactly what the scalar one gives on
// every path (vector width) the machine supports.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_dispatch.h"
#include "utf8_reference.h"

namespace TOLVANE_NAMESPACE::platform {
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

// Everything a decode gives: counts, the stopping subpart and the code units.
struct Outcome {
  size_t read, written, invalid;
  std::u16string units;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& r) {
  return os << "read " << r.read << " written " << r.written << " invalid " << r.invalid;
}

Outcome Run(const std::string& bytes, Utf8Errors errors, bool scalar) {
  // Filled beforehand, so that units written past the count cannot pass for output.
  std::u16string out(bytes.size(), u'\x7f');
  const Utf8DecodeResult r =
      scalar ? DecodeUtf8Scalar(bytes.data(), bytes.size(), out.data(), errors)
             : DecodeUtf8(bytes.data(), bytes.size(), out.data(), errors);
  out.resize(r.written);
  return {r.read, r.written, r.invalid, out};
}

// Restores the detected level when a test that lowers it ends.
class LevelGuard {
 public:
  ~LevelGuard() { SetSimdLevel(DetectedSimdLevel()); }
};

// Each input under both policies, on every supported path, against the scalar decoder.
void ExpectEveryPathAgrees(const std::vector<std::string>& inputs) {
  LevelGuard guard;
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (const std::string& bytes : inputs) {
      for (Utf8Errors errors : {Utf8Errors::kReplace, Utf8Errors::kStop}) {
        const Outcome expected = Run(bytes, errors, true);
        const Outcome got = Run(bytes, errors, false);
        if (got != expected) {
          std::string hex;
          for (unsigned char c : bytes) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
          FAIL() << (errors == Utf8Errors::kStop ? "stop" : "replace") << ": " << got
                 << " instead of " << expected << " for " << hex;
        }
      }
    }
  }
}

// Text of one kind of character, long enough to fill several of the widest windows.
const char* const kBases[] = {
    "plain ascii text, plain ascii text, plain ascii text, plain ascii text, plain ascii.",
    "\xC3\xA9t\xC3\xA9 \xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C \xC3\xA0 la fran\xC3\xA7\x61ise "
    "\xC3\xBC\xC3\xB6\xC3\xA4\xC3\x9F \xCE\xB1\xCE\xB2\xCE\xB3 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE2\x82\xAC\xE2"
    "\x80\x94\xEF\xBD\x81\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xEA\xB0\x80\xEB\x82"
    "\x98\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD",
    "mixed \xC3\xA9 and \xE6\x97\xA5 and \xF0\x9F\x98\x80 and \xD0\x96\xE2\x82\xAC ascii again "
    "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF runs on and on and on",
};

TEST(Utf8Test, EveryPathGivesTheScalarResultForEachDamageAtEveryOffset) {
  // Every kind of ill-formed sequence (and the 4-byte sequences the vector windows leave to
  // the careful loop), put at every offset of each base text, so that it lands at and
  // around every 16-, 32- and 64-byte window edge and in the two bytes behind a window.
  struct Damage {
    const char* desc;
    std::string bytes;
  };
  const Damage kDamage[] = {
      {"lone continuation", "\x80"},
      {"continuation BF", "\xBF"},
      {"C0 and C1 lead nothing", "\xC0\xAF\xC1\xBF"},
      {"F5 and FF lead nothing", "\xF5\xFF"},
      {"2-byte lead without continuation", "\xC3z"},
      {"3-byte sequence cut after two bytes", "\xE6\x97z"},
      {"3-byte sequence cut after one byte", "\xE6z"},
      {"overlong 3-byte form", "\xE0\x80\xAF"},
      {"overlong 3-byte form at the edge", "\xE0\x9F\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"overlong 4-byte form", "\xF0\x8F\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"4-byte sequence cut", "\xF0\x9F\x98z"},
      {"well-formed 4-byte sequence", "\xF0\x9F\x98\x80"},
      {"two continuations after a 2-byte sequence", "\xC3\xA9\x80"},
  };
  std::vector<std::string> inputs;
  for (const char* base : kBases) {
    const std::string text = std::string(base) + base;
    for (const Damage& d : kDamage) {
      for (size_t at = 0; at <= 100 && at <= text.size(); ++at) {
        inputs.push_back(text.substr(0, at) + d.bytes + text.substr(at));
        // The damage as the last bytes of the input.
        if (at % 7 == 0) inputs.push_back(text.substr(0, at) + d.bytes);
      }
    }
  }
  ExpectEveryPathAgrees(inputs);
}

TEST(Utf8Test, EveryPathGivesTheScalarResultForEveryPrefix) {
  // Each base cut at every length: sequences cut short at the end, and every length of
  // input against the reach of each window.
  std::vector<std::string> inputs;
  for (const char* base : kBases) {
    const std::string text = std::string(base) + base + base;
    for (size_t n = 0; n <= text.size(); ++n) inputs.push_back(text.substr(0, n));
  }
  ExpectEveryPathAgrees(inputs);
}

TEST(Utf8Test, EveryPathGivesTheScalarResultOnRandomMixes) {
  // Pieces glued at random, mostly well-formed with a little damage, and raw random bytes.
  const std::string kPieces[] = {
      "a", "ascii text ", "0123456789abcdef", "\xC3\xA9", "\xD0\x96", "\xDF\xBF", "\xC2\x80",
      "\xE6\x97\xA5", "\xE2\x82\xAC", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
      "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\x80", "\xC3", "\xE6\x97",
      "\xED\xA0\x80", "\xE0\x80\xAF", "\xC1\xBF", "\xFF", "\xF4\x90\x80\x80", "\xF0\x9F\x98"};
  std::mt19937 random(23);
  std::vector<std::string> inputs;
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    const int count = static_cast<int>(random() % 60);
    for (int k = 0; k < count; ++k) {
      // Damage is one piece in eight; the rest are well-formed.
      const size_t pick = random() % 8 == 0 ? random() % std::size(kPieces) : random() % 15;
      bytes += kPieces[pick];
    }
    inputs.push_back(bytes);
  }
  for (int round = 0; round < 100; ++round) {
    std::string bytes(random() % 130, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  ExpectEveryPathAgrees(inputs);
}

}  // namespace
}  // namespace tolvane::platform
