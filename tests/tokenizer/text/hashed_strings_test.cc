/*
 * Checks three string-to-index containers that share one rolling hash: a table owning its strings,
 * a dictionary pairing keys with values, and an index that stores only positions and asks its
 * caller for the text. Each gives new strings consecutive indexes from 0 and must keep those
 * indexes when buckets grow or the hash changes. The tests pin exact bucket counts and thresholds,
 * so a change to the prime sizes or the growth rule shows up here. Crafted colliding names drive
 * the switch from the plain hash to a keyed one, and clearing must undo that switch.
 */
#include "tokenizer/text/hashed_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::text {
namespace {

std::u16string Numbered(int i) {
  std::string s = "s" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// Names of two-unit blocks that change the hash alike (rotate by 4, XOR the same value), so
// every name of the same number of blocks has the same hash: n names of 16 blocks.
std::vector<std::u16string> CollidingNames(int n) {
#ifdef TOLVANE_8BIT
  // Four bytes go in per block, each after a rotation by 2, and the zero high bytes only shift.
  // For "aa" that gives (0x61 << 6) ^ (0x61 << 2) = 0x19C4, and for "bQ" (0x62 << 6) ^ (0x51 << 2)
  // = 0x19C4 as well.
  const char16_t* blocks[2] = {u"aa", u"bQ"};  // the bytes of each unit go in one by one
#else
  // "aa" adds (0x61 << 2) ^ 0x61 = 0x1E5, and "bm" adds (0x62 << 2) ^ 0x6D = 0x1E5.
  const char16_t* blocks[2] = {u"aa", u"bm"};
#endif
  std::vector<std::u16string> names;
  for (int i = 0; i < n; ++i) {
    std::u16string name = u"x";
    // The 16 low bits of i pick the blocks, highest first, so names differ for every i below
    // 65536. Name 1 is "x", fifteen times the first block, then the second.
    for (int bit = 15; bit >= 0; --bit) name += blocks[(i >> bit) & 1];
    names.push_back(name);
  }
  return names;
}

TEST(HashStringTest, RotatesAndXors) {
  EXPECT_EQ(HashString(u""), 0u);
#ifdef TOLVANE_8BIT
  // The bytes 61 00 62 00, each rotated in.
  EXPECT_EQ(HashString(u"a"), 0x61u << 2);
  EXPECT_EQ(HashString(u"ab"), ((0x61u << 4) ^ 0x62u) << 2);
#else
  EXPECT_EQ(HashString(u"a"), 0x61u);
  EXPECT_EQ(HashString(u"ab"), (0x61u << 2) ^ 0x62u);
  // The top bits come round to the bottom.
  uint32_t h = 0;
  // Recomputes the hash independently. Twenty units rotate by 40 bits in total, more than the
  // 32-bit width, so a plain shift in place of the rotation would lose bits and fail here.
  for (int i = 0; i < 20; ++i) h = ((h << 2) | (h >> 30)) ^ 0xFFFFu;
  EXPECT_EQ(HashString(std::u16string(20, u'\xFFFF')), h);
  // (1 << 2) ^ 4 is 0, so a non-empty string can hash like the empty one, and a hash of 0 cannot
  // mean "no string".
  EXPECT_EQ(HashString(u"\x0001\x0004"), 0u);
#endif
}

TEST(HashedStringsTest, AddGivesInsertionIndexes) {
  HashedStrings t;
  bool fresh = false;
  EXPECT_EQ(t.Add(u"a", fresh), 0);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(t.Add(u"b", fresh), 1);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(t.Add(u"a", fresh), 0);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.IndexOf(u"A"), -1);
  EXPECT_EQ(t.IndexOf(u"b"), 1);
  // The empty string is an ordinary key with its own index.
  EXPECT_EQ(t.Add(u""), 2);
  EXPECT_EQ(t.IndexOf(u""), 2);
  EXPECT_EQ(t.Get(1), u"b");
  EXPECT_EQ(t.GetItem(1)->text_fast, u"b");
  EXPECT_EQ(t.GetItem(1)->index, 1);
}

TEST(HashedStringsTest, GetChecksTheIndex) {
  HashedStrings t;
  t.Add(u"x");
  // The table holds one string, so -1 and 1 are the nearest indexes outside the valid range on
  // either side.
  for (int32_t bad : {-1, 1}) {
    try {
      t.Get(bad);
      FAIL() << bad;
    } catch (const platform::ListIndexError& e) {
      EXPECT_STREQ(e.what(), "List index out of range.");
    }
  }
}

TEST(HashedStringsTest, ObjectSlotsStartEmptyForNewStrings) {
  HashedStrings t;
  int marker = 0;
  t.Add(u"a");
  t.SetObject(0, &marker);
  EXPECT_EQ(t.GetPObject(0), &marker);
  // A partial clear keeps the records for reuse, so the record that held the marker may serve "b"
  // next. Its object slot must be reset then, or "b" would inherit a stale pointer.
  t.Clear(false);
  t.Add(u"b");
  EXPECT_EQ(t.GetObject(0), nullptr);
}

TEST(HashedStringsTest, GrowsAtTheThresholdAlongThePrimes) {
  HashedStrings t;
  EXPECT_EQ(t.BucketCount(), 53);
  // The threshold is two thirds of the bucket count, rounded down: 53 * 2 / 3 = 35. The 36th
  // string triggers growth, not the 35th.
  EXPECT_EQ(t.MaxItemsBeforeGrowBuckets(), 35);
  for (int i = 0; i < 35; ++i) t.Add(Numbered(i));
  EXPECT_EQ(t.BucketCount(), 53);
  t.Add(Numbered(35));
  EXPECT_EQ(t.BucketCount(), 97);
  for (int i = 36; i < 64; ++i) t.Add(Numbered(i));
  EXPECT_EQ(t.BucketCount(), 97);
  // 97 buckets carry 64 strings, so this 65th one moves the table to 193.
  t.Add(Numbered(64));
  EXPECT_EQ(t.BucketCount(), 193);
  for (int i = 65; i < 5000; ++i) t.Add(Numbered(i));
  // 6151 buckets would carry only 4100 strings, so 5000 need the next size.
  EXPECT_EQ(t.BucketCount(), 12289);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(t.IndexOf(Numbered(i)), i);
  EXPECT_EQ(t.Count(), 5000);
}

TEST(HashedStringsTest, PartialClearReusesRecordsFullClearFreesThem) {
  HashedStrings t;
  for (int i = 0; i < 100; ++i) t.Add(Numbered(i));
  const HashItem* first = t.GetItem(0);
  t.Clear(false);
  EXPECT_EQ(t.Count(), 0);
  // The old records still exist after a partial clear, but lookups must no longer reach them.
  EXPECT_EQ(t.IndexOf(Numbered(5)), -1);
  EXPECT_EQ(t.BucketCount(), 193);
  EXPECT_EQ(t.ItemRecordCount(), 100);
  // Adding in reverse order gives every reused record a different text from before, apart from any
  // chance match, so leftover text or chain links would surface as a wrong index.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(t.Add(Numbered(99 - i)), i);
  EXPECT_EQ(t.ItemRecordCount(), 100);
  EXPECT_EQ(t.GetItem(0), first);
  EXPECT_EQ(t.IndexOf(Numbered(99)), 0);
  t.Clear(true);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.ItemRecordCount(), 0);
  EXPECT_EQ(t.BucketCount(), 53);
  EXPECT_EQ(t.Add(u"z"), 0);
}

TEST(HashedStringsTest, AssignCopiesStringsInOrder) {
  HashedStrings source, target;
  for (int i = 0; i < 200; ++i) source.Add(Numbered(i));
  target.Add(u"gone");
  target.Assign(source);
  EXPECT_EQ(target.Count(), 200);
  EXPECT_GE(target.MaxItemsBeforeGrowBuckets(), 200);
  EXPECT_EQ(target.IndexOf(u"gone"), -1);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(target.Get(i), Numbered(i));
}

TEST(HashedStringsTest, CollidingKeysStayDistinct) {
  // The two code units a and 4a hash to 0 (rotate a by 2, XOR 4a), so in the UTF-16 build
  // all these keys share one bucket.
  HashedStrings t;
  std::vector<std::u16string> keys;
  // For a = 1 the key is {1, 4}: (1 << 2) ^ 4 = 0. The largest second unit is 1200, well within 16
  // bits.
  for (char16_t a = 1; a <= 300; ++a) keys.push_back({a, char16_t(4 * a)});
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(t.Add(keys[i]), int32_t(i));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(t.IndexOf(keys[i]), int32_t(i));
  // Both units occur in stored keys, as in {2, 8} and {1, 4}, but never as this pair, so the
  // lookup must compare whole texts.
  EXPECT_EQ(t.IndexOf(std::u16string{char16_t(2), char16_t(4)}), -1);
}

TEST(HashedStringsTest, ChosenCollisionsMoveTheTableToTheKeyedHash) {
  const std::vector<std::u16string> names = CollidingNames(3000);
  for (const auto& name : names) ASSERT_EQ(HashString(name), HashString(names[0]));
  HashedStrings t;
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(t.Add(names[i]), int32_t(i));
  EXPECT_TRUE(t.UsesKeyedHash());
  EXPECT_LE(t.LongestChain(), platform::kKeyedHashChainBound);
  // Growth still follows the primes, and every index is where insertion put it.
  EXPECT_EQ(t.BucketCount(), 6151);
  // Starts as true so that an Add which fails to write the flag is caught in the first round.
  bool fresh = true;
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(t.IndexOf(names[i]), int32_t(i));
    ASSERT_EQ(t.Add(names[i], fresh), int32_t(i));
    ASSERT_FALSE(fresh);
    ASSERT_EQ(t.Get(int32_t(i)), names[i]);
  }
  // "x" is the common prefix of all the names, yet was never added itself.
  EXPECT_EQ(t.IndexOf(u"x"), -1);
  // Ordinary strings keep the plain hash; a clear brings a keyed table back to it.
  HashedStrings plain;
  for (int i = 0; i < 5000; ++i) plain.Add(Numbered(i));
  EXPECT_FALSE(plain.UsesKeyedHash());
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    t.Clear(full);
    EXPECT_FALSE(t.UsesKeyedHash());
    EXPECT_EQ(t.Add(names[5]), 0);
    EXPECT_EQ(t.IndexOf(names[5]), 0);
    // names[5] is already present at index 0, so this adds 999 new strings, enough collisions to
    // force the switch again.
    for (size_t i = 0; i < 1000; ++i) t.Add(names[i]);
    EXPECT_TRUE(t.UsesKeyedHash());
  }
}

TEST(HashedStringDictionaryTest, AddReplacesAndLooksUp) {
  HashedStringDictionary d;
  EXPECT_EQ(d.Add(u"k1", u"v1"), 0);
  EXPECT_EQ(d.Add(u"k2", u"v2"), 1);
  EXPECT_EQ(d.Add(u"k1", u"new"), 0);
  EXPECT_EQ(d.Count(), 2);
  // Preset so that the miss below proves the output is emptied, not left alone.
  std::u16string value = u"junk";
  EXPECT_TRUE(d.TryGetValue(u"k1", value));
  EXPECT_EQ(value, u"new");
  EXPECT_FALSE(d.TryGetValue(u"absent", value));
  EXPECT_EQ(value, u"");
  EXPECT_EQ(d.GetKey(1), u"k2");
  EXPECT_EQ(d.GetValueOfKey(u"k2"), u"v2");
  // Replaces the value in place; the key keeps index 1.
  d.SetValueOfKey(u"k2", u"w");
  EXPECT_EQ(d.GetValue(1), u"w");
  EXPECT_EQ(d.GetPair(0).key, u"k1");
  EXPECT_EQ(d.GetPair(0).value, u"new");
  // An absent key throws here, whereas TryGetValue reports it by returning false.
  EXPECT_THROW(d.GetValueOfKey(u"absent"), platform::ListIndexError);
  EXPECT_THROW(d.SetValue(2, u"x"), platform::ListIndexError);
  EXPECT_THROW(d.GetKey(-1), platform::ListIndexError);
}

TEST(HashedStringDictionaryTest, EnumeratesClearsAndAssigns) {
  HashedStringDictionary d;
  d.Add(u"a", u"1");
  d.Add(u"b", u"2");
  std::u16string seen;
  auto e = d.GetEnumerator();
  while (e.MoveNext()) seen.append(e.Current().key).append(e.Current().value);
  EXPECT_EQ(seen, u"a1b2");
  // Calling again after the end must keep returning false.
  EXPECT_FALSE(e.MoveNext());

  HashedStringDictionary copy;
  copy.Add(u"old", u"x");
  copy.Assign(d);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.IndexOf(u"old"), -1);
  EXPECT_EQ(copy.GetValueOfKey(u"b"), u"2");

  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.IndexOf(u"a"), -1);
  EXPECT_EQ(d.Add(u"c", u"3"), 0);
  EXPECT_EQ(d.GetValue(0), u"3");
  HashedStringDictionary none;
  auto empty = none.GetEnumerator();
  EXPECT_FALSE(empty.MoveNext());
}

// Plays the caller that owns the texts: the index turns a position into text through the callback,
// which reads list_ afresh on each call, so views stay right after the vector reallocates.
class VirtualHashIndexTest : public testing::Test {
 protected:
  std::vector<std::u16string> list_;
  VirtualHashIndex index_{[this](int32_t i) { return std::u16string_view(list_[size_t(i)]); }};

  // Pushes first, so that the position Add hands out already has its text. Pass only new texts: a
  // duplicate would lengthen the list but not the index, and later positions would no longer
  // match.
  int32_t Append(std::u16string s) {
    list_.push_back(std::move(s));
    return index_.Add(list_.back());
  }
};

TEST_F(VirtualHashIndexTest, IndexesTheCallersList) {
  EXPECT_EQ(index_.BucketCount(), 53);
  EXPECT_EQ(index_.MaxItemsBeforeGrowBuckets(), 35);
  // One less than the bucket count, as with 768 for 769 buckets below.
  EXPECT_EQ(index_.ListLength(), 52);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Append(Numbered(i)), i);
  EXPECT_EQ(index_.Count(), 1000);
  EXPECT_EQ(index_.BucketCount(), 1543);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(index_.IndexOf(Numbered(i)), i);
  EXPECT_EQ(index_.IndexOf(u"none"), -1);
  bool fresh = true;
  // Calls the index directly, since a known text must not be pushed to the list again.
  EXPECT_EQ(index_.Add(Numbered(7), fresh), 7);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(index_.Count(), 1000);
}

TEST_F(VirtualHashIndexTest, ClearPreparesForACountAndNeverShrinks) {
  index_.Clear(300);
  // 769 buckets carry 512 entries, so the 300 announced fit without growth while filling.
  EXPECT_EQ(index_.BucketCount(), 769);
  EXPECT_EQ(index_.MaxItemsBeforeGrowBuckets(), 512);
  EXPECT_EQ(index_.ListLength(), 768);
  EXPECT_EQ(index_.Count(), 0);
  index_.Clear(3);
  EXPECT_EQ(index_.BucketCount(), 769);
  EXPECT_EQ(Append(u"a"), 0);
  EXPECT_EQ(index_.IndexOf(u"a"), 0);
}

TEST_F(VirtualHashIndexTest, NoGrowthPastTheLargestSize) {
  // About three billion entries would need the 27th size, whose threshold no longer fits
  // a signed 32-bit index: an error, and the index stays as it was.
  Append(u"kept");
  try {
    index_.Clear(2000000000);
    FAIL();
  } catch (const HashedStringsError& e) {
    EXPECT_STREQ(e.what(), "The hashed string table cannot grow any further.");
  }
  EXPECT_EQ(index_.BucketCount(), 53);
  // The size check has to come before anything is emptied, or this entry would be lost along with
  // the failed call.
  EXPECT_EQ(index_.IndexOf(u"kept"), 0);
}

TEST_F(VirtualHashIndexTest, ChosenCollisionsMoveTheIndexToTheKeyedHash) {
  const std::vector<std::u16string> names = CollidingNames(3000);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // As the SAX attribute list does it: prepared for the count, then filled in order.
    list_.clear();
    // Pass 0 grows step by step while colliding names arrive. Pass 1 begins with the 6151 buckets
    // kept from pass 0 and a keyed hash that the clear must drop.
    index_.Clear(pass == 0 ? 0 : 3000);
    EXPECT_FALSE(index_.UsesKeyedHash());
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(Append(names[i]), int32_t(i));
    EXPECT_TRUE(index_.UsesKeyedHash());
    EXPECT_LE(index_.LongestChain(), platform::kKeyedHashChainBound);
    EXPECT_EQ(index_.BucketCount(), 6151);
    bool fresh = true;
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(index_.IndexOf(names[i]), int32_t(i));
      ASSERT_EQ(index_.Add(names[i], fresh), int32_t(i));
      ASSERT_FALSE(fresh);
    }
    EXPECT_EQ(index_.IndexOf(u"x"), -1);
  }
  list_.clear();
  index_.Clear(0);
  // Ordinary strings after two keyed passes: the index must not remember that it once switched.
  for (int i = 0; i < 3000; ++i) Append(Numbered(i));
  EXPECT_FALSE(index_.UsesKeyedHash());
}

TEST(VirtualHashIndexSameStringTest, UsesTheComparisonCallback) {
  std::vector<std::u16string> list = {u"Alpha", u"Beta"};
  auto lower = [](std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r) {
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    }
    return r;
  };
  // Case-insensitive matching needs a hash that ignores case too, so the texts added and
  // looked up here are already lower case; the callback compares with the stored text.
  int calls = 0;
  // Both callbacks hold references to the locals above, which are declared first and therefore
  // outlive the index.
  VirtualHashIndex index([&](int32_t i) { return std::u16string_view(list[size_t(i)]); },
                         [&](int32_t i, std::u16string_view text) {
                           ++calls;
                           return lower(list[size_t(i)]) == lower(text);
                         });
  EXPECT_EQ(index.Add(u"Alpha"), 0);
  EXPECT_EQ(index.Add(u"Beta"), 1);
  // The spelling equals the one added, so the hashes agree and the callback gets to decide the
  // match.
  EXPECT_EQ(index.IndexOf(u"Beta"), 1);
  EXPECT_GT(calls, 0);
}

}  // namespace
}  // namespace tolvane::text
