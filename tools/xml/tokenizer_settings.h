// How tolvane-xml sets up the tokenizer family, shared by the SAX and pooled DOM drivers.
// Reading does not stop after the document element: what follows it is checked too, and
// its processing instructions reach the canonical form. Line breaks arrive as LF. The
// XML 1.0 level is on unless reading is lenient or the plain strict mode is asked for.
#pragma once

#include <string>

#include "platform/format.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/text/text_reader.h"
#include "xml/options.h"

namespace tolvane::xmltool {

inline void Configure(const Options& options, xml::XMLReaderSettings& settings) {
  settings.SetStrictXML(!options.lenient);
  settings.SetWellFormed(!options.lenient && !options.plain_strict);
  settings.SetBreakReading(text::XMLBreakReading::kNone);
  settings.SetLineBreak(text::XMLLineBreak::kLF);
}

// "FILE:LINE:COLUMN: reason" of a recorded parse error.
inline std::string ParseErrorLine(const std::string& file, const text::TextParseError* error) {
  if (error == nullptr) return platform::Format("%s: the reader failed without a reason", file);
  return platform::Format("%s:%d:%d: %s", file, error->Line(), error->LinePos(), error->Reason());
}

}  // namespace tolvane::xmltool
