// The tokenizer-family run of the report: the SAX parser without handlers and the pooled
// DOM, each reading the whole in-memory marks file once from position 0.
#pragma once

#include "driver/report_console.h"
#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

class TokenizerTester {
 public:
  // Writes "Tokenizer in SAX mode: ..." and "Tokenizer in DOM mode: ...". The readers'
  // results are not looked at: a document they reject still gives both lines.
  void TestIt(platform::Stream& stream, Timer& timer, Console& console);
};

}  // namespace tolvane::driver
