#include "platform/memory_policy.h"

#include <malloc.h>
#include <sys/resource.h>

#include <climits>

namespace TOLVANE_NAMESPACE::platform {

namespace {
bool applied = false;
}

bool ApplyLargeBlockPolicy() {
  if (applied) return true;
#if defined(__GLIBC__)
  // mallopt returns 1 on success. The mapping threshold cannot be raised past 32 MB, so
  // mapping is switched off altogether: blocks of any size then come from the heap, where
  // a freed block is found again by the next run. Without trimming, the top of the heap is
  // not handed back either; the padding makes the heap grow in a few large steps.
  const bool ok = mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1 &&
                  mallopt(M_TOP_PAD, 64 << 20) == 1;
  applied = ok;
#endif
  return applied;
}

bool LargeBlockPolicyApplied() { return applied; }

int64_t MinorPageFaults() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<int64_t>(usage.ru_minflt);
}

}  // namespace tolvane::platform
