/*
 * Times two readers over the same stream in turn. Each block builds its reader before the timed
 * call and destroys it after the report line, so the two never exist together.
 */
#include "driver/tokenizer_tester.h"

#include "driver/elapsed.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/reader/sax_parser.h"

namespace TOLVANE_NAMESPACE::driver {

void TokenizerTester::TestIt(platform::Stream& stream, Timer& timer, Console& console) {
  {
    xml::SAXParser parser;
    stream.SetPosition(0);
    const Seconds elapsed = TimeRun(timer, [&] { parser.ParseStream(stream, nullptr); });
    console.WriteLine(FormatReportLine("Tokenizer in SAX mode: %.8f sec.", elapsed));
  }
  {
    pdom::XMLDocument document;
    // The first reader has moved the shared position.
    stream.SetPosition(0);
    const Seconds elapsed = TimeRun(timer, [&] { document.LoadFromStream(stream, nullptr); });
    console.WriteLine(FormatReportLine("Tokenizer in DOM mode: %.8f sec.", elapsed));
  }
}

}  // namespace tolvane::driver
