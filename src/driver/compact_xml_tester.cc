#include "driver/compact_xml_tester.h"

#include "compactxml/xml_document.h"
#include "driver/elapsed.h"

namespace TOLVANE_NAMESPACE::driver {

void CompactXMLTester::TestIt(platform::Stream& stream, Timer& timer, Console& console) {
  // No handler and default options: the SAX time is the parser alone, and it includes
  // dropping the small tree that the constructor made.
  compact::XMLDocument document("root", "UTF-8");

  stream.SetPosition(0);
  const Seconds sax = TimeRun(timer, [&] { document.LoadFromStream(stream, true); });
  console.WriteLine(FormatReportLine("Compact in SAX mode: %.8f sec.", sax));

  stream.SetPosition(0);
  document.Clear("root", "UTF-8");
  const Seconds dom = TimeRun(timer, [&] { document.LoadFromStream(stream, false); });
  console.WriteLine(FormatReportLine("Compact in DOM mode: %.8f sec.", dom));
}

}  // namespace tolvane::driver
