// tolvane and tolvane-static: the benchmark report over marks.sml in the working
// directory. No arguments are read.
#include "driver/main_sequence.h"
#include "platform/memory_policy.h"
#include "platform/stream.h"

int main() {
  // A closed pipe or a file-size limit must turn into a failed write that the report
  // handles, not a signal that ends the program halfway.
  tolvane::platform::IgnoreWriteSignals();
  // The timed runs follow one another in one process; each should find the memory the
  // one before it freed instead of faulting in fresh pages.
  tolvane::platform::ApplyLargeBlockPolicy();
  return tolvane::driver::RunMainSequence();
}
