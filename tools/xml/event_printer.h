// One line per event, for looking at what a reader reports:
//   start NAME a="v" ...   end NAME   text "..."   comment "..."   pi TARGET "..."
// Quoted parts escape \ " and control characters (\n, \r, \t, \xHH), so that every
// event stays on one line whatever the document holds.
#pragma once

#include <string_view>
#include <vector>

#include "xml/event_sink.h"
#include "xml/output.h"

namespace tolvane::xmltool {

class EventPrinter final : public EventSink {
 public:
  explicit EventPrinter(Output& out) : out_(out) {}

  void StartElement(std::string_view name, const std::vector<Attribute>& attributes) override;
  void EndElement(std::string_view name) override;
  void Text(std::string_view text) override;
  void Comment(std::string_view text) override;
  void ProcessingInstruction(std::string_view target, std::string_view data) override;

 private:
  // Writes text in double quotes with the escapes above.
  void WriteQuoted(std::string_view text);
  // A name is written bare unless it holds a blank, a quote or a control character
  // (only a lenient reader lets such names through).
  void WriteName(std::string_view name);

  Output& out_;
};

}  // namespace tolvane::xmltool
