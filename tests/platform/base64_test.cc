// Base64: the scalar reference's bytes and errors under both policies, and every vector
// path the machine supports giving exactly the reference's result, for both widths of
// input, around the block seams and for every byte value.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/cpu_dispatch.h"

namespace TOLVANE_NAMESPACE::platform {
namespace {

struct Decoded {
  ptrdiff_t count;
  std::string bytes;
  bool operator==(const Decoded&) const = default;
};

template <typename CharT>
Decoded DecodeWith(const std::basic_string<CharT>& text, Base64Policy policy, bool scalar) {
  std::string out(Base64DecodedBound(text.size()), '\x7f');
  const ptrdiff_t n = scalar ? DecodeBase64Scalar(text.data(), text.size(), out.data(), policy)
                             : DecodeBase64(text.data(), text.size(), out.data(), policy);
  return {n, n < 0 ? std::string() : out.substr(0, static_cast<size_t>(n))};
}

std::u16string Widen(const std::string& s) {
  std::u16string w;
  for (char c : s) w.push_back(static_cast<unsigned char>(c));
  return w;
}

std::string Encode(const std::string& bytes) {
  std::string out(Base64EncodedSize(bytes.size()), '\0');
  EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

// Restores the detected level when a test that lowers it ends.
class LevelGuard {
 public:
  ~LevelGuard() { SetSimdLevel(DetectedSimdLevel()); }
};

TEST(Base64Test, ReferenceBytesAndErrors) {
  struct Case {
    const char* desc;
    const char* text;
    ptrdiff_t strict;  // count, or -1
    ptrdiff_t skipping;
    const char* bytes;  // of the skipping policy (and of the strict one when it succeeds)
  } cases[] = {
      {"one group", "TWFu", 3, 3, "Man"},
      {"padding of one", "TWE=", 2, 2, "Ma"},
      {"padding of two", "TQ==", 1, 1, "M"},
      {"unpadded tail", "TWE", 2, 2, "Ma"},
      {"white space between groups", "TW Fu\r\n\tTWE=", 5, 5, "ManMa"},
      {"a lone last character", "TWFuT", -1, 3, "Man"},
      {"a foreign byte", "TW*Fu", -1, 3, "Man"},
      {"alphabet after padding", "TQ==TWFu", -1, 4, "M\x04\xD6\x16"},
      {"empty", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const Decoded strict = DecodeWith(std::string(c.text), Base64Policy::kStrict, true);
    const Decoded skipping = DecodeWith(std::string(c.text), Base64Policy::kSkipForeign, true);
    EXPECT_EQ(strict.count, c.strict);
    if (c.strict >= 0) {
      EXPECT_EQ(strict.bytes, c.bytes);
    }
    EXPECT_EQ(skipping.count, c.skipping);
    EXPECT_EQ(skipping.bytes, c.bytes);
    EXPECT_EQ(DecodeBase64SkippingForeign(c.text), c.bytes);
  }
  EXPECT_EQ(DecodeWith(std::u16string(u"TW\u0100Fu"), Base64Policy::kStrict, true).count, -1)
      << "a code unit above 0xFF";
}

TEST(Base64Test, EncodingRoundTripsAndPads) {
  EXPECT_EQ(Encode("Man"), "TWFu");
  EXPECT_EQ(Encode("Ma"), "TWE=");
  EXPECT_EQ(Encode("M"), "TQ==");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{254}, size_t{256}}) {
    SCOPED_TRACE(n);
    const std::string bytes = all.substr(0, n);
    EXPECT_EQ(DecodeWith(Encode(bytes), Base64Policy::kStrict, true).bytes, bytes);
  }
}

// Inputs around the vector blocks: long clean runs (the bulk of real data) with one
// disturbance at a random place, or none.
std::string Disturbed(std::mt19937& random, size_t length) {
  std::string bytes(length * 3 / 4 + 2, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::string text = Encode(bytes).substr(0, length);
  static const char kDisturbances[] = {' ', '\n', '=', '*', '\0', '\x80', '\xff', '-', '_', '@',
                                       '[', '`', '{', ':', '.', 'A'};
  if (!text.empty() && random() % 4 != 0) {
    text[random() % text.size()] = kDisturbances[random() % sizeof kDisturbances];
  }
  return text;
}

TEST(Base64Test, EveryVectorPathGivesTheReference) {
  LevelGuard guard;
  std::mt19937 random(17);
  std::vector<std::string> inputs;
  for (size_t length : {0, 3, 31, 32, 47, 48, 63, 64, 65, 96, 127, 128, 129, 200, 1000}) {
    for (int k = 0; k < 12; ++k) inputs.push_back(Disturbed(random, length));
  }
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (const std::string& text : inputs) {
      SCOPED_TRACE(text);
      for (Base64Policy policy : {Base64Policy::kStrict, Base64Policy::kSkipForeign}) {
        EXPECT_EQ(DecodeWith(text, policy, false), DecodeWith(text, policy, true));
        EXPECT_EQ(DecodeWith(Widen(text), policy, false), DecodeWith(Widen(text), policy, true));
      }
    }
    // A unit above 0xFF deep inside a long run must stop the wide vector path too.
    std::u16string wide = Widen(Disturbed(random, 256));
    wide[100] = u'\u0141';
    EXPECT_EQ(DecodeWith(wide, Base64Policy::kStrict, false).count, -1);
    EXPECT_EQ(DecodeWith(wide, Base64Policy::kSkipForeign, false),
              DecodeWith(wide, Base64Policy::kSkipForeign, true));
  }
}

TEST(Base64Test, EveryByteValueIsClassedAsTheReferenceClassesIt) {
  LevelGuard guard;
  const std::string clean(128, 'A');
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    SetSimdLevel(level);
    for (int b = 0; b < 256; ++b) {
      for (size_t at : {size_t{0}, size_t{13}, size_t{31}, size_t{47}, size_t{63}}) {
        std::string text = clean;
        text[at] = static_cast<char>(b);
        SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
        EXPECT_EQ(DecodeWith(text, Base64Policy::kStrict, false), DecodeWith(text, Base64Policy::kStrict, true));
      }
    }
  }
}

TEST(Base64Test, EveryEncodingPathWritesTheScalarBytes) {
  // Every length up to 200 (each end of the 24- and 48-byte blocks, each tail of one and two
  // bytes) of random bytes, and every byte value in each position of a group, so that every
  // 6-bit field meets each range of the alphabet. The output buffer is filled beforehand and
  // one byte longer, so that a path writing too much or too little shows.
  LevelGuard guard;
  std::mt19937 random(29);
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= 200; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  for (int shift = 0; shift < 3; ++shift) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
      bytes.append(static_cast<size_t>(shift), 'Q');
      bytes.push_back(static_cast<char>(b));
      bytes.append(static_cast<size_t>(2 - shift), '\xAA');
    }
    inputs.push_back(bytes);
  }
  const auto encode = [](const std::string& bytes, bool scalar) {
    std::string out(Base64EncodedSize(bytes.size()) + 1, '#');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    if (scalar) {
      EncodeBase64Scalar(in, bytes.size(), out.data());
    } else {
      EncodeBase64(in, bytes.size(), out.data());
    }
    return out;
  };
  for (SimdLevel level : SupportedSimdLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(SetSimdLevel(level), level);
    for (const std::string& bytes : inputs) {
      SCOPED_TRACE(testing::Message() << "length " << bytes.size());
      const std::string expected = encode(bytes, true);
      ASSERT_EQ(encode(bytes, false), expected);
      ASSERT_EQ(expected.back(), '#');
      EXPECT_EQ(DecodeWith(expected.substr(0, expected.size() - 1), Base64Policy::kStrict, true).bytes,
                bytes);
    }
  }
}

}  // namespace
}  // namespace tolvane::platform
