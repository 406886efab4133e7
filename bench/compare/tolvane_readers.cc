// Our readers, one entry each, under the names of the report's lines. Each entry runs
// exactly what the report's line of the same reader times, through the public API, over
// a memory stream on the same bytes the peers get. A library that is not built (yet)
// leaves its entries out: CMake defines TOLVANE_COMPARE_HAS_<LIBRARY> for each one that is.
//
// To add a reader: a ReaderRun whose Parse is the timed call and whose Count tells the
// elements and attributes (or the rows) it found, then one line in AddTolvaneReaders.
#include "reader.h"

namespace tolvane::compare {

void AddTolvaneReaders(ReaderList& list) { (void)list; }

}  // namespace tolvane::compare
