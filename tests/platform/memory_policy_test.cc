// The large-block policy: once applied, a large block freed by one load is found again by
// the next one, already faulted in, so a repeated load costs (almost) no page faults.
#include "platform/memory_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace TOLVANE_NAMESPACE::platform {
namespace {

// Allocates and fills a block as a load of a large document would, then frees it.
int64_t FaultsOfOneLoad(size_t bytes) {
  const int64_t before = MinorPageFaults();
  char* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return -1;
  std::memset(block, 'x', bytes);
  // The block escapes, so the compiler cannot drop the allocation and the fill as dead.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
  return MinorPageFaults() - before;
}

TEST(MemoryPolicyTest, FreedLargeBlockIsReusedWithoutFreshFaults) {
  // Above the allocator's largest mapping threshold (32 MB), where every run would map
  // and fault the block afresh.
  constexpr size_t kBytes = 48u << 20;
  constexpr int64_t kPages = static_cast<int64_t>(kBytes / 4096);
  if (!ApplyLargeBlockPolicy()) GTEST_SKIP() << "this allocator ignores the settings";
  EXPECT_TRUE(LargeBlockPolicyApplied());
  EXPECT_TRUE(ApplyLargeBlockPolicy()) << "applying again is harmless";
  FaultsOfOneLoad(kBytes);  // the first load warms the heap
  const int64_t second = FaultsOfOneLoad(kBytes);
  ASSERT_GE(second, 0);
  EXPECT_LT(second, kPages / 10) << "the second load faulted most of its pages again";
}

}  // namespace
}  // namespace tolvane::platform
