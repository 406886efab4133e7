// How the programs that time the same large loads again and again get their big blocks.
// A load of a 40 MB document asks for hundreds of MB of fresh memory; with the allocator's
// defaults every block above its mapping threshold is mapped, faulted in page by page and
// unmapped again when freed, so each timed run pays first-touch faults for memory the
// previous run had already warmed. The policy keeps freed memory in the process for the
// next run instead. Huge pages are left alone: measured here (THP in madvise mode) they
// cut the faults to a few hundred but made the first-touch lines slower, because each
// 2 MB page is cleared, and compacted for, at the moment it is first touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

// Sets the allocator so that large blocks come from the heap and freed memory stays with
// the process: no block is mapped on its own, the heap is never trimmed back. Meant for a
// program's start (the report, tolvane-compare); a library never calls it, the choice
// belongs to the program. Calling it again does nothing. Returns whether the allocator
// took the settings (a sanitizer's allocator, for one, ignores them).
bool ApplyLargeBlockPolicy();
bool LargeBlockPolicyApplied();

// Minor page faults of this process so far (getrusage), for the tools that report them.
int64_t MinorPageFaults();

}  // namespace tolvane::platform
