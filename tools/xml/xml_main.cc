// tolvane-xml: checks, prints and re-saves XML documents with the tolvane readers (see
// --help).
#include "xml/tool.h"

int main(int argc, char** argv) { return tolvane::xmltool::RunTool(argc, argv); }
