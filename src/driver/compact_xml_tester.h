// The compact document's timed run: the in-memory marks file loaded once in SAX mode and
// once in DOM mode, one report line each. The document lives only during TestIt.
#pragma once

#include "driver/report_console.h"
#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

class CompactXMLTester {
 public:
  // Writes "Compact in SAX mode: %.8f sec." and "Compact in DOM mode: %.8f sec.". A load
  // that fails frees the document and passes its error on.
  void TestIt(platform::Stream& stream, Timer& timer, Console& console);
};

}  // namespace tolvane::driver
