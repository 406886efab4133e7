// The timed runs of the report, in their fixed order. Each run gets the memory stream that
// holds marks.sml, the chosen timer and the console of the report, sets the stream's
// position to 0 itself, writes its own lines to the console and frees whatever it made
// before it returns or throws.
#pragma once

#include <utility>

#include "driver/report_console.h"
#include "driver/timer.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

// The compact document, the tokenizer family and the client dataset, each followed by an
// empty line.
void RunParserTests(platform::MemoryStream& stream, Timer& timer, Console& console);
// The marks converter.
void RunConverterTest(platform::MemoryStream& stream, Timer& timer, Console& console);

// RunParserTests then RunConverterTest: what the main sequence runs after the load line.
void RunAllGroups(platform::MemoryStream& stream, Timer& timer, Console& console);

// A run kept as an object: it lives for one TestIt call and is gone before the next run
// starts, also when TestIt throws.
template <typename Tester>
void RunTester(platform::MemoryStream& stream, Timer& timer, Console& console) {
  Tester tester;
  tester.TestIt(stream, timer, console);
}

}  // namespace tolvane::driver
