// How tolvane-xml sets up the tokenizer family, shared by the SAX and pooled DOM drivers.
// Reading does not stop after the document element: what follows it is checked too, and
// its processing instructions reach the canonical form. Line breaks arrive as LF. The
// XML 1.0 level is on unless reading is lenient or the plain strict mode is asked for.
#pragma once

#include <string>

#include "platform/code_pages.h"
#include "platform/format.h"
#include "tokenizer/reader/internal_subset.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/text/text_reader.h"
#include "xml/event_sink.h"
#include "xml/options.h"

namespace tolvane::xmltool {

inline void Configure(const Options& options, xml::XMLReaderSettings& settings) {
  settings.SetStrictXML(!options.lenient);
  settings.SetWellFormed(!options.lenient && !options.plain_strict);
  settings.SetBreakReading(text::XMLBreakReading::kNone);
  settings.SetLineBreak(text::XMLLineBreak::kLF);
}

// The notations of an internal subset, for the second canonical form.
inline std::vector<Notation> NotationsOf(const xml::InternalSubset& subset) {
  std::vector<Notation> notations;
  for (int32_t i = 0; i < subset.NotationCount(); ++i) {
    const xml::DTDNotation& n = subset.Notation(i);
    notations.push_back(Notation{platform::Utf16ToUtf8(n.name), n.has_public_id,
                                 platform::Utf16ToUtf8(n.public_id), n.has_system_id,
                                 platform::Utf16ToUtf8(n.system_id)});
  }
  return notations;
}

// The name and the notations of a document type node's text ("name ... [subset]"), read
// again from the subset's text.
inline void ReadDocTypeText(std::u16string_view doctype, std::string& name,
                            std::vector<Notation>& notations) {
  size_t end = 0;
  while (end < doctype.size() && doctype[end] != u' ' && doctype[end] != u'\t' &&
         doctype[end] != u'\n' && doctype[end] != u'\r' && doctype[end] != u'[') {
    ++end;
  }
  name = platform::Utf16ToUtf8(doctype.substr(0, end));
  notations.clear();
  const size_t open = doctype.find(u'[');
  if (open == std::u16string_view::npos) return;
  text::TextReader reader(16384);
  reader.InitString(doctype.substr(open + 1));
  reader.SetErrorHandling(text::TextReaderErrorHandling::kSilent);
  xml::InternalSubset subset;
  if (subset.Read(reader)) notations = NotationsOf(subset);
}

// "FILE:LINE:COLUMN: reason" of a recorded parse error.
inline std::string ParseErrorLine(const std::string& file, const text::TextParseError* error) {
  if (error == nullptr) return platform::Format("%s: the reader failed without a reason", file);
  return platform::Format("%s:%d:%d: %s", file, error->Line(), error->LinePos(), error->Reason());
}

}  // namespace tolvane::xmltool
