// The one place that knows which timed runs exist. A run joins the report with its
// include here and one call in the group it belongs to; nothing else in the driver changes.
//
// Order and separators of the report:
//   RunParserTests:   compact document run, ""; tokenizer run, ""; client dataset run, ""
//   RunConverterTest: marks converter run (it prints its own closing empty line)
// where "" is the empty line that RunParserTests writes after the run. A run kept as an
// object with TestIt(stream, timer, console) is called as RunTester<Its class>(stream,
// timer, console); its library goes into the DEPS and its .cc into the SOURCES of the driver's
// CMakeLists.txt when it lives in src/driver/.
#include "driver/run_groups.h"

#include "driver/compact_xml_tester.h"
#include "driver/client_data_set_tester.h"
#include "driver/marks_converter.h"
#include "driver/tokenizer_tester.h"

namespace TOLVANE_NAMESPACE::driver {

void RunParserTests(platform::MemoryStream& stream, Timer& timer, Console& console) {
  RunTester<CompactXMLTester>(stream, timer, console);
  console.WriteLine();
  RunTester<TokenizerTester>(stream, timer, console);
  console.WriteLine();
  TestClientDataSet(stream, timer, console);
  console.WriteLine();
}

void RunConverterTest(platform::MemoryStream& stream, Timer& timer, Console& console) {
  CompactXmlToDataSet().Process(stream, timer, console);
}

void RunAllGroups(platform::MemoryStream& stream, Timer& timer, Console& console) {
  RunParserTests(stream, timer, console);
  RunConverterTest(stream, timer, console);
}

}  // namespace tolvane::driver
