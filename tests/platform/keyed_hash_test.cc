/*
 * Checks a keyed hash from its core up to its use in standard maps. The core is first compared
 * with published vectors in its 2-4 form, then the 1-3 form is tested for sensitivity to length,
 * content and key. The later tests build on that form: they recompute KeyedHash as SipHash13 under
 * the process key, so the expected values differ from run to run and cannot be written as
 * constants.
 */
#include "platform/keyed_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>

namespace TOLVANE_NAMESPACE::platform {
namespace {

// The key 00 01 .. 0f and the messages 00, 00 01, ... of the SipHash paper's test vectors.
TEST(SipHashTest, MatchesThePublishedVectorsOfTheTwoFourForm) {
  // The key bytes are read as two little-endian words, so byte 00 is the lowest byte of the first
  // word.
  const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  unsigned char message[16];
  for (int i = 0; i < 16; ++i) message[i] = static_cast<unsigned char>(i);
  // Size 0 hashes no message bytes; size 15 is one whole eight-byte word and the longest possible
  // tail, seven bytes.
  struct {
    size_t size;
    uint64_t expected;
  } kCases[] = {
      {0, 0x726fdb47dd0e0e31ull},
      {15, 0xa129ca6149be45e5ull},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ((SipHash<2, 4>(key, message, c.size)), c.expected);
  }
}

TEST(SipHashTest, EveryByteAndTheLengthCount) {
  const HashKey key{1, 2};
  std::set<uint64_t> seen;
  std::string text(40, 'a');
  // Every length from 0 to 40 (whole words and every tail) and every position changed.
  for (size_t n = 0; n <= text.size(); ++n) {
    // The text is all 'a', so the length alone tells these inputs apart. An insert that returns
    // false means two inputs collided.
    ASSERT_TRUE(seen.insert(SipHash13(key, text.data(), n)).second) << n;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // The set still holds the 41 hashes from the lengths, so a changed text must differ from those
    // as well.
    changed[i] = 'b';
    ASSERT_TRUE(seen.insert(SipHash13(key, changed.data(), changed.size())).second) << i;
  }
  EXPECT_NE(SipHash13(HashKey{1, 3}, text.data(), text.size()),
            SipHash13(key, text.data(), text.size()));
  EXPECT_EQ(SipHash13(key, text.data(), 17), SipHash13(key, text.data(), 17));
}

TEST(KeyedHashTest, TheProcessKeyIsDrawnOnceAndEachDrawDiffers) {
  const HashKey& a = ProcessHashKey();
  // Comparing addresses shows that both calls return the same object, not just equal keys.
  EXPECT_EQ(&a, &ProcessHashKey());
  const HashKey b = DrawHashKey(), c = DrawHashKey();
  EXPECT_FALSE(b.k0 == c.k0 && b.k1 == c.k1);
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  EXPECT_EQ(KeyedHash(std::string_view("name")), KeyedHash(std::string_view("name")));
  EXPECT_EQ(KeyedHash(std::string_view("name")),
            SipHash13(a, "name", 4));
  // A UTF-16 string hashes the bytes of its code units.
  EXPECT_EQ(KeyedHash(std::u16string_view(u"ab")), SipHash13(a, u"ab", 4));
  EXPECT_EQ(KeyedHash32(std::string_view("name")),
            uint32_t(KeyedHash(std::string_view("name")) ^
                     (KeyedHash(std::string_view("name")) >> 32)));
}

TEST(KeyedHashTest, ServesAsTheHashOfStandardMaps) {
  std::unordered_map<std::u16string, int, KeyedHasher> wide;
  // These keys are views that own no text; the literals used below outlive the map.
  std::unordered_map<std::string_view, int, KeyedHasher> narrow;
  for (int i = 0; i < 200; ++i) {
    const std::string s = "k" + std::to_string(i);
    wide[std::u16string(s.begin(), s.end())] = i;
  }
  narrow["a"] = 1;
  narrow["b"] = 2;
  EXPECT_EQ(wide.size(), 200u);
  EXPECT_EQ(wide[u"k137"], 137);
  EXPECT_EQ(narrow["b"], 2);
  EXPECT_EQ(narrow.count("c"), 0u);
}

}  // namespace
}  // namespace tolvane::platform
