// James Clark's canonical form, the form of the W3C conformance suite's out/ files:
// processing instructions and the document element only (text, comments and anything
// else outside the document element is dropped), attributes sorted by name, the
// characters & < > " TAB LF CR escaped in text and attribute values, CDATA as text,
// every element written as a start tag and an end tag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xml/event_sink.h"
#include "xml/output.h"

namespace tolvane::xmltool {

class CanonicalWriter final : public EventSink {
 public:
  explicit CanonicalWriter(Output& out) : out_(out) {}

  void StartElement(std::string_view name, const std::vector<Attribute>& attributes) override;
  void EndElement(std::string_view name) override;
  void Text(std::string_view text) override;
  void Comment(std::string_view text) override {}
  void ProcessingInstruction(std::string_view target, std::string_view data) override;
  // The second canonical form: a document type declaration with the notations, sorted by
  // name, when there are any.
  void DocumentType(std::string_view name, const std::vector<Notation>& notations) override;

 private:
  void WriteEscaped(std::string_view text);

  Output& out_;
  int depth_ = 0;
  std::vector<const Attribute*> sorted_;
};

}  // namespace tolvane::xmltool
