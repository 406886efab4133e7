// The command line of tolvane-xml: which reader, how it reads, what is printed.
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
  bool help = false;
  std::vector<std::string> files;
};

// Fills options from argv; returns false with a one-line reason in error on bad usage
// (unknown option, bad value, two output modes, a mode the reader does not offer, no file).
bool ParseArguments(int argc, const char* const* argv, Options& options, std::string& error);

const char* ReaderName(ReaderKind reader);

// The man-page-style text of --help.
extern const char kHelpText[];

}  // namespace tolvane::xmltool
