// The timed runs of the report, in their fixed order. Each run gets the memory stream that
// holds marks.sml and the chosen timer, sets the stream's position to 0 itself, prints its
// own lines and frees whatever it made before it returns or throws.
#pragma once

#include <utility>

#include "driver/timer.h"
#include "platform/console.h"
#include "platform/stream.h"

namespace tolvane::driver {

// The compact document, the tokenizer family and the client dataset, each followed by an
// empty line.
void RunParserTests(platform::MemoryStream& stream, Timer& timer);
// The marks converter.
void RunConverterTest(platform::MemoryStream& stream, Timer& timer);

// RunParserTests then RunConverterTest: what the main sequence runs after the load line.
void RunAllGroups(platform::MemoryStream& stream, Timer& timer);

// A run kept as an object: it lives for one TestIt call and is gone before the next run
// starts, also when TestIt throws.
template <typename Tester>
void RunTester(platform::MemoryStream& stream, Timer& timer) {
  Tester tester;
  tester.TestIt(stream, timer);
}

}  // namespace tolvane::driver
