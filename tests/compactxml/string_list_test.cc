/*
 * Checks the string list on which attribute handling rests: growth, index errors, name=value
 * lookup, owned objects and reuse of storage. Entries are plain strings whose name and value are
 * worked out at lookup, so changing the separator or case sensitivity affects entries already
 * added. Clear gives the storage back, while Reset keeps it for refilling through AddSlot.
 */
#include "compactxml/string_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace TOLVANE_NAMESPACE::compact {
namespace {

TEST(StringList, GrowsBySteps) {
  StringList list;
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    int before = list.Capacity();
    list.Add("x");
    if (list.Capacity() != before) capacities.push_back(list.Capacity());
  }
  // The steps are 4 up to a capacity of 8, then 16 up to 64, then a quarter of the capacity: 76 +
  // 19 = 95 and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(StringList, IndexErrorsNameTheIndex) {
  StringList list;
  list.Add("a");
  auto expect_error = [&](auto call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const StringListError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expect_error([&] { list.Get(1); }, "List index out of bounds (1)");
  expect_error([&] { list.Get(-1); }, "List index out of bounds (-1)");
  expect_error([&] { list.Put(5, "x"); }, "List index out of bounds (5)");
  expect_error([&] { list.Objects(1); }, "List index out of bounds (1)");
  expect_error([&] { list.Delete(1); }, "List index out of bounds (1)");
  // With two entries a capacity of 1 would cut one off, so it is refused.
  list.Add("b");
  expect_error([&] { list.SetCapacity(1); }, "List capacity out of bounds (1)");
}

TEST(StringList, DeleteMovesFollowingEntriesDown) {
  StringList list;
  for (const char* s : {"a", "b", "c"}) list.Add(s);
  list.Delete(0);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "b");
  EXPECT_EQ(list[1], "c");
  list.Put(1, "z");
  EXPECT_EQ(list[1], "z");
}

TEST(StringList, NameValueAccessIgnoresAsciiCase) {
  StringList list;
  list.Add("Visible=True");
  // The first separator ends the name, so the value here is "a=b".
  list.Add("name=a=b");
  list.Add("LonLatArr=");
  list.Add("flag");
  list.Add("Name2=x");
  EXPECT_EQ(list.IndexOfName("visible"), 0);
  EXPECT_EQ(list.GetValue("visible"), "True");
  EXPECT_EQ(list.GetValue("NAME"), "a=b");
  EXPECT_EQ(list.GetValue("lonlatarr"), "");
  EXPECT_EQ(list.IndexOfName("flag"), 3);
  // An empty value has three causes: no separator, nothing behind it, or no such entry.
  // IndexOfName tells them apart.
  EXPECT_EQ(list.GetValue("flag"), "");
  EXPECT_EQ(list.IndexOfName("Nam"), -1);
  EXPECT_EQ(list.IndexOfName("name2"), 4);
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.GetValue("missing"), "");
  EXPECT_EQ(list.GetName(1), "name");
  EXPECT_EQ(list.GetName(3), "flag");
  EXPECT_EQ(list.GetValueFromIndex(1), "a=b");
  EXPECT_EQ(list.GetValueFromIndex(3), "");
  // Unlike Get, this returns an empty string for an index out of range instead of raising an
  // error.
  EXPECT_EQ(list.GetValueFromIndex(-1), "");

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("visible"), -1);
  EXPECT_EQ(list.IndexOfName("Visible"), 0);
}

TEST(StringList, SeparatorCanBeChanged) {
  StringList list;
  EXPECT_EQ(list.NameValueSeparator(), '=');
  list.SetNameValueSeparator(':');
  list.Add("a:1");
  list.Add("b=2");
  EXPECT_EQ(list.GetValue("a"), "1");
  // With ":" as separator this entry has none, so the whole of it is the name.
  EXPECT_EQ(list.IndexOfName("b=2"), 1);
  // The base class's generic lookup agrees with the list's own.
  const Strings& base = list;
  // The qualified call bypasses virtual dispatch, so the base version runs even though the object
  // is a StringList.
  EXPECT_EQ(base.Strings::IndexOfName("A"), 0);
}

// Holds a reference to the counter, which must therefore outlive the object.
class Counted : public ListObject {
 public:
  explicit Counted(int& alive) : alive_(alive) { ++alive_; }
  ~Counted() override { --alive_; }

 private:
  int& alive_;
};

TEST(StringList, OwningListFreesItsObjects) {
  int alive = 0;
  {
    StringList list;
    list.SetOwnsObject(true);
    list.AddObject("a", new Counted(alive));
    list.AddObject("b", new Counted(alive));
    list.AddObject("c", new Counted(alive));
    list.Delete(1);
    EXPECT_EQ(alive, 2);
    list.Clear();
    EXPECT_EQ(alive, 0);
    // Left in the list on purpose: the end of the block must free it.
    list.AddObject("d", new Counted(alive));
  }
  EXPECT_EQ(alive, 0);
  StringList borrowing;
  // Lives on the stack, so a list that freed it without owning it would delete memory that did not
  // come from new.
  Counted kept(alive);
  borrowing.AddObject("e", &kept);
  EXPECT_EQ(borrowing.Objects(0), &kept);
  borrowing.Clear();
  EXPECT_EQ(alive, 1);
}

TEST(StringList, ResetKeepsStorageForRefilling) {
  StringList list;
  // Long enough to need heap storage in the usual string implementations; a short text would sit
  // inside the string object itself.
  list.Add(std::string(100, 'x'));
  const char* storage = list[0].data();
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  std::string& slot = list.AddSlot();
  EXPECT_TRUE(slot.empty());
  slot.assign("short=1");
  EXPECT_EQ(list[0], "short=1");
  EXPECT_EQ(list[0].data(), storage);
}

}  // namespace
}  // namespace tolvane::compact
