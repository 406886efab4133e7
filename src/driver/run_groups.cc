// The one place that knows which timed runs exist. A run joins the report with its
// include here and one call in the group it belongs to; nothing else in the driver changes.
//
// Order and separators of the report:
//   RunParserTests:   compact document run, ""; tokenizer run, ""; client dataset run, ""
//   RunConverterTest: marks converter run (it prints its own closing empty line)
#include "driver/run_groups.h"

namespace tolvane::driver {

void RunParserTests(platform::MemoryStream& stream, Timer& timer) {}

void RunConverterTest(platform::MemoryStream& stream, Timer& timer) {}

void RunAllGroups(platform::MemoryStream& stream, Timer& timer) {
  RunParserTests(stream, timer);
  RunConverterTest(stream, timer);
}

}  // namespace tolvane::driver
