#include "tokenizer/pdom/string_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::pdom {
namespace {

TEST(StringTableTest, IdsInInsertionOrderOncePerString) {
  StringTable table;
  bool fresh;
  EXPECT_EQ(table.Add(u"a", fresh), 0);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(table.Add(u"b", fresh), 1);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(table.Add(u"a", fresh), 0);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.IndexOf(u"A"), -1);  // exact comparison
  EXPECT_EQ(table.Add(u""), 2);
  EXPECT_EQ(table.IndexOf(u""), 2);
}

TEST(StringTableTest, NarrowAndWideStringsComeBackUnchanged) {
  StringTable table;
  const std::u16string cases[] = {u"plain ascii",
                                  u"\u00e9t\u00e9 latin-1",
                                  u"\u041a\u0430\u0444\u0435",
                                  u"\u5730\u56fe",
                                  // the only unit above U+00FF is the last of a group of four
                                  u"abc\u5730",
                                  u"abcdefg\u5730x",
                                  std::u16string(u"nul\0inside", 10),
                                  u"\xd83d\xde00 surrogates",
                                  std::u16string(100000, u'x')};
  for (const auto& text : cases) {
    int32_t id = table.Add(text);
    EXPECT_EQ(table.Get(id), text);
    EXPECT_EQ(table.Length(id), text.size());
    std::u16string scratch;
    EXPECT_EQ(table.View(id, scratch), text);
    EXPECT_EQ(table.IndexOf(text), id);
  }
  // A narrow string and a wide one that differ only in a high byte stay apart.
  EXPECT_NE(table.Add(u"\u0141"), table.Add(u"A"));
}

TEST(StringTableTest, GrowsWithAllIdsStable) {
  StringTable table;
  for (int i = 0; i < 100000; ++i)
    ASSERT_EQ(table.Add(u"s" + std::u16string(1, char16_t(i)) + std::u16string(i % 7, u'z')), i);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(table.IndexOf(u"s" + std::u16string(1, char16_t(i)) + std::u16string(i % 7, u'z')),
              i);
  }
  EXPECT_FALSE(table.UsesKeyedHash()) << "ordinary input keeps the plain hash";
}

// Strings whose plain hashes agree in their low bits, so that they all start probing at one
// slot of any table up to 2^kBits slots (the tables here stay below 1024).
std::vector<std::u16string> CollidingStrings(size_t count) {
  constexpr uint32_t kBits = 10;
  std::vector<std::u16string> found;
  for (uint32_t i = 0; found.size() < count; ++i) {
    std::u16string s = u"k";
    for (uint32_t v = i; v != 0; v /= 26) s.push_back(static_cast<char16_t>(u'a' + v % 26));
    if ((StringTable::PlainHash(s) & ((1u << kBits) - 1)) == 0) found.push_back(s);
  }
  return found;
}

TEST(StringTableTest, CollidingInputTurnsTheTableKeyedWithIdsKept) {
  const std::vector<std::u16string> colliding =
      CollidingStrings(StringTable::kProbeRunBound + 8);
  StringTable table;
  table.Add(u"first");
  for (size_t i = 0; i < colliding.size(); ++i) {
    ASSERT_EQ(table.Add(colliding[i]), static_cast<int32_t>(i + 1));
  }
  EXPECT_TRUE(table.UsesKeyedHash());
  EXPECT_EQ(table.IndexOf(u"first"), 0);
  for (size_t i = 0; i < colliding.size(); ++i) {
    EXPECT_EQ(table.IndexOf(colliding[i]), static_cast<int32_t>(i + 1));
    bool fresh = true;
    EXPECT_EQ(table.Add(colliding[i], fresh), static_cast<int32_t>(i + 1));
    EXPECT_FALSE(fresh);
  }
  // A hash taken before the switch still adds to the right entry after it.
  StringTable late;
  const StringTable::Hashed early = late.HashAndPrefetch(u"value");
  for (const std::u16string& s : colliding) late.Add(s);
  ASSERT_TRUE(late.UsesKeyedHash());
  const int32_t id = late.AddHashed(u"value", early);
  EXPECT_EQ(late.IndexOf(u"value"), id);
  EXPECT_EQ(late.AddHashed(u"value", late.HashAndPrefetch(u"value")), id);
  late.Clear(false);
  EXPECT_FALSE(late.UsesKeyedHash()) << "an emptied table starts on the plain hash";
}

// A hash step copies the string to where the next new string goes; that copy is kept only
// while nothing else was staged or added, so interleaved steps still store each string.
TEST(StringTableTest, HashStepsInAnyOrderStoreTheirOwnStrings) {
  StringTable table;
  table.Add(u"known");
  const std::u16string long_value(40, u'v');  // through the copying lanes
  const std::u16string wide_tail = std::u16string(20, u'a') + u"\u5730";
  const StringTable::Hashed a = table.HashAndPrefetch(u"alpha");
  const StringTable::Hashed b = table.HashAndPrefetch(long_value);
  const StringTable::Hashed c = table.HashAndPrefetch(wide_tail);
  const StringTable::Hashed k = table.HashAndPrefetch(u"known");
  EXPECT_EQ(table.AddHashed(u"known", k), 0);
  EXPECT_EQ(table.AddHashed(wide_tail, c), 1);
  EXPECT_EQ(table.AddHashed(long_value, b), 2);
  EXPECT_EQ(table.AddHashed(u"alpha", a), 3);
  EXPECT_EQ(table.Get(1), wide_tail);
  EXPECT_EQ(table.Get(2), long_value);
  EXPECT_EQ(table.Get(3), u"alpha");
  // A step followed by its own add keeps the copy, and repeats find it again.
  const int32_t id = table.AddHashed(u"beta", table.HashAndPrefetch(u"beta"));
  EXPECT_EQ(table.Get(id), u"beta");
  EXPECT_EQ(table.Add(u"beta"), id);
  EXPECT_EQ(table.Get(0), u"known");
}

// A value added from its staged copy after its text is gone gets the id, storage and
// lookups that adding the text itself gives, also when the probe turns the table keyed.
TEST(StringTableTest, StagedAddsAgreeWithTextAdds) {
  const std::u16string long_value(40, u'v');  // through the copying lanes
  const std::vector<std::u16string> values = {u"alpha", long_value, u"alpha", u"\u00e9t\u00e9",
                                              u"beta", long_value, u"alph", u"beta"};
  StringTable staged, plain;
  staged.Add(u"");
  plain.Add(u"");
  for (const std::u16string& value : values) {
    SCOPED_TRACE(testing::PrintToString(std::string(value.begin(), value.end())));
    std::u16string copy = value;
    const StringTable::Hashed hashed = staged.HashAndPrefetch(copy);
    ASSERT_TRUE(staged.StillStaged(hashed));
    copy.assign(copy.size(), u'#');  // the text goes; the staged copy must not need it
    EXPECT_EQ(staged.AddStaged(hashed, value.size()), plain.Add(value));
    EXPECT_EQ(staged.Count(), plain.Count());
    EXPECT_EQ(staged.AllocatedBytes(), plain.AllocatedBytes());
  }
  for (int32_t id = 0; id < plain.Count(); ++id) EXPECT_EQ(staged.Get(id), plain.Get(id));
  EXPECT_EQ(staged.IndexOf(u"beta"), plain.IndexOf(u"beta"));

  // Wide, empty and long strings are not staged, and a later stage or add replaces one.
  EXPECT_FALSE(staged.StillStaged(staged.HashAndPrefetch(u"\u5730")));
  EXPECT_FALSE(staged.StillStaged(staged.HashAndPrefetch(u"")));
  EXPECT_FALSE(staged.StillStaged(staged.HashAndPrefetch(std::u16string(70000, u'x'))));
  const StringTable::Hashed first = staged.HashAndPrefetch(u"first");
  staged.HashAndPrefetch(u"second");
  EXPECT_FALSE(staged.StillStaged(first));
  const StringTable::Hashed third = staged.HashAndPrefetch(u"third");
  staged.Add(u"other");
  EXPECT_FALSE(staged.StillStaged(third));
}

TEST(StringTableTest, StagedAddThatCollidesTurnsTheTableKeyed) {
  const std::vector<std::u16string> colliding =
      CollidingStrings(StringTable::kProbeRunBound + 8);
  StringTable table;
  for (size_t i = 0; i < colliding.size(); ++i) {
    const StringTable::Hashed hashed = table.HashAndPrefetch(colliding[i]);
    ASSERT_EQ(table.AddStaged(hashed, colliding[i].size()), static_cast<int32_t>(i));
  }
  EXPECT_TRUE(table.UsesKeyedHash());
  for (size_t i = 0; i < colliding.size(); ++i) {
    EXPECT_EQ(table.IndexOf(colliding[i]), static_cast<int32_t>(i));
    EXPECT_EQ(table.Get(static_cast<int32_t>(i)), colliding[i]);
    const StringTable::Hashed again = table.HashAndPrefetch(colliding[i]);
    EXPECT_EQ(table.AddStaged(again, colliding[i].size()), static_cast<int32_t>(i));
  }
  EXPECT_EQ(table.Count(), static_cast<int32_t>(colliding.size()));
}

TEST(StringTableTest, RepeatedStringsTakeNoMoreStorage) {
  StringTable table;
  const std::u16string value = u"a value seen on every row of a data packet";
  table.Add(value);
  const size_t before = table.AllocatedBytes();
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(table.Add(value), 0);
  EXPECT_EQ(table.AllocatedBytes(), before);
  EXPECT_EQ(table.Get(0), value);
}

TEST(StringTableTest, OutOfRangeIdIsAListError) {
  StringTable table;
  table.Add(u"x");
  for (int32_t id : {-1, 1, 5}) {
    try {
      table.Get(id);
      FAIL() << id;
    } catch (const platform::ListIndexError& e) {
      EXPECT_STREQ(e.what(), "List index out of range.");
    }
  }
}

TEST(StringTableTest, ClearRestartsIdsAndKeepsOrReleasesStorage) {
  StringTable table;
  for (int i = 0; i < 1000; ++i)
    table.Add(std::u16string(50, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(i)));
  size_t filled = table.AllocatedBytes();
  table.Clear(false);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.IndexOf(u"aaaa"), -1);
  EXPECT_EQ(table.Add(u"again"), 0);
  EXPECT_EQ(table.AllocatedBytes(), filled);  // refilled in place
  table.Clear(true);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_LT(table.AllocatedBytes(), filled);
  EXPECT_EQ(table.Add(u"again"), 0);
  EXPECT_EQ(table.Get(0), u"again");
}

}  // namespace
}  // namespace tolvane::pdom
