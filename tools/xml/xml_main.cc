// tolvane-xml: checks, prints and re-saves XML documents with the tolvane readers (see
// --help).
#include "platform/stream.h"
#include "xml/tool.h"

int main(int argc, char** argv) {
  // A closed pipe or a file-size limit is a write error (exit 2), not a signal.
  tolvane::platform::IgnoreWriteSignals();
  return tolvane::xmltool::RunTool(argc, argv);
}
