// What tolvane-xml prints is made from one neutral stream of document events in UTF-8,
// whatever reader produced them: each reader driver feeds an EventSink, and the output
// formats (canonical form, one line per event) are sinks.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::xmltool {

struct Attribute {
  std::string name;
  std::string value;
};

// A notation declared in the internal subset.
struct Notation {
  std::string name;
  bool is_public = false;  // PUBLIC (else SYSTEM)
  std::string public_id;
  bool has_system_id = false;
  std::string system_id;
};

class EventSink {
 public:
  virtual ~EventSink() = default;

  virtual void StartElement(std::string_view name, const std::vector<Attribute>& attributes) = 0;
  virtual void EndElement(std::string_view name) = 0;
  // Character data; CDATA sections arrive here too.
  virtual void Text(std::string_view text) = 0;
  virtual void Comment(std::string_view text) = 0;
  virtual void ProcessingInstruction(std::string_view target, std::string_view data) = 0;
  // The document type declaration with the notations of its internal subset, where it
  // stands; only the tokenizer family with the XML 1.0 level reports it.
  virtual void DocumentType(std::string_view name, const std::vector<Notation>& notations) {}
};

}  // namespace tolvane::xmltool
