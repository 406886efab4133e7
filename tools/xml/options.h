// The command line of tolvane-xml: which reader, how it reads, what is printed and where.
#pragma once

#include <string>
#include <vector>

namespace tolvane::xmltool {

enum class ReaderKind { kPdom, kSax, kCompactDom, kCompactSax };

enum class OutputMode {
  kCheck,      // no output: the exit code and standard error tell
  kCanonical,  // James Clark's canonical form
  kEvents,     // one line per event
  kXPath,      // the selected nodes of the pooled DOM, one per line
  kIndent,     // the document saved again
};

enum class IndentStyle { kNone, kFlat, kIndent };

struct Options {
  ReaderKind reader = ReaderKind::kPdom;
  bool lenient = false;
  bool plain_strict = false;  // the tokenizer family's strict mode without the XML 1.0 level
  bool preserve_space = false;
  OutputMode mode = OutputMode::kCheck;
  std::string xpath;
  IndentStyle indent = IndentStyle::kNone;
  // -o: the output file; with several files and a mode that writes whole documents
  // (--canonical, --indent) a folder that receives one file per input. Empty: standard
  // output.
  std::string output;
  bool quiet = false;  // -q: the output is discarded, only the exit code and errors tell
  bool help = false;
  bool version = false;
  std::vector<std::string> files;

  // Whether each input's output is a document of its own file (see output).
  bool OutputPerFile() const {
    return files.size() > 1 && (mode == OutputMode::kCanonical || mode == OutputMode::kIndent);
  }
};

// Fills options from argv; returns false with a one-line reason in error on bad usage
// (unknown option, missing or bad value, two output modes, a mode the reader does not
// offer, no file, several documents for one output). Options take their value as
// --name=VALUE or --name VALUE, -o as -o FILE or -oFILE.
bool ParseArguments(int argc, const char* const* argv, Options& options, std::string& error);

const char* ReaderName(ReaderKind reader);

// The man-page-style text of --help; docs/tolvane-xml.1 says the same in man markup.
extern const char kHelpText[];

// "tolvane-xml VERSION" and a line break, for --version.
std::string VersionText();

}  // namespace tolvane::xmltool
