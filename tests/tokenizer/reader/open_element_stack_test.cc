// The open-element stack: names of any length back to back, each read back whole after the
// others come and go, and the limit on the names open at one time.
#include "tokenizer/reader/open_element_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TOLVANE_NAMESPACE::xml {
namespace {

std::vector<std::u16string> Names(const OpenElementStack& stack) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < stack.Count(); ++i) names.emplace_back(stack.At(i));
  return names;
}

TEST(OpenElementStackTest, NamesComeBackWholeAfterPushAndPop) {
  OpenElementStack stack;
  EXPECT_TRUE(stack.Empty());
  const std::u16string long_name(300, u'n');
  ASSERT_TRUE(stack.Push(u"root"));
  ASSERT_TRUE(stack.Push(long_name));
  ASSERT_TRUE(stack.Push(u"x"));
  EXPECT_EQ(Names(stack), (std::vector<std::u16string>{u"root", long_name, u"x"}));
  EXPECT_EQ(stack.Innermost(), u"x");
  stack.Pop();
  EXPECT_EQ(stack.Innermost(), long_name);
  stack.Pop();
  // A shorter name where a longer one stood leaves nothing of the longer one behind.
  ASSERT_TRUE(stack.Push(u"ab"));
  ASSERT_TRUE(stack.Push(u""));
  EXPECT_EQ(Names(stack), (std::vector<std::u16string>{u"root", u"ab", u""}));
  EXPECT_EQ(stack.Innermost(), u"");
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  ASSERT_TRUE(stack.Push(u"next"));
  EXPECT_EQ(Names(stack), (std::vector<std::u16string>{u"next"}));
}

TEST(OpenElementStackTest, RefusesNamesBeyondTheLimitAndKeepsWhatIsOpen) {
  OpenElementStack stack(6);
  ASSERT_TRUE(stack.Push(u"ab"));
  ASSERT_TRUE(stack.Push(u"cde"));
  EXPECT_FALSE(stack.Push(u"fg"));
  EXPECT_EQ(Names(stack), (std::vector<std::u16string>{u"ab", u"cde"}));
  EXPECT_TRUE(stack.Push(u"f"));  // exactly at the limit
  EXPECT_FALSE(stack.Push(u"g"));
  stack.Pop();
  EXPECT_TRUE(stack.Push(u"g"));  // a closed element gives its room back
  EXPECT_EQ(Names(stack), (std::vector<std::u16string>{u"ab", u"cde", u"g"}));
}

}  // namespace
}  // namespace tolvane::xml
