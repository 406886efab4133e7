/*
 * Writes document events straight to the output as canonical XML. Start and end events keep a
 * count of open elements, and text goes out only while that count is above zero, so events must
 * arrive in document order. Text and attribute values share one escaping routine; names,
 * processing instructions and notation declarations are written as given.
 */
#include "xml/canonical_writer.h"

#include <algorithm>

namespace tolvane::xmltool {

void CanonicalWriter::StartElement(std::string_view name,
                                   const std::vector<Attribute>& attributes) {
  ++depth_;
  out_.Write('<');
  out_.Write(name);
  // Names are UTF-8, whose byte order is the order of code points that the form asks
  // for. A stable sort keeps repeated names (a reader that lets them through) in order.
  sorted_.clear();
  // Sorting pointers spares copying the attributes and leaves the caller's order alone. They point
  // into the caller's vector, so sorted_ is read within this call only.
  for (const Attribute& attribute : attributes) sorted_.push_back(&attribute);
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const Attribute* a, const Attribute* b) { return a->name < b->name; });
  for (const Attribute* attribute : sorted_) {
    out_.Write(' ');
    out_.Write(attribute->name);
    out_.Write("=\"");
    WriteEscaped(attribute->value);
    out_.Write('"');
  }
  out_.Write('>');
}

void CanonicalWriter::EndElement(std::string_view name) {
  // An end event without a start leaves the count at zero; below zero, the text of the next
  // element would be dropped.
  if (depth_ > 0) --depth_;
  out_.Write("</");
  out_.Write(name);
  out_.Write('>');
}

void CanonicalWriter::Text(std::string_view text) {
  if (depth_ > 0) WriteEscaped(text);
}

void CanonicalWriter::ProcessingInstruction(std::string_view target, std::string_view data) {
  out_.Write("<?");
  out_.Write(target);
  out_.Write(' ');
  out_.Write(data);
  out_.Write("?>");
}

void CanonicalWriter::DocumentType(std::string_view name,
                                   const std::vector<Notation>& notations) {
  if (notations.empty()) return;
  std::vector<const Notation*> sorted;
  for (const Notation& notation : notations) sorted.push_back(&notation);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Notation* a, const Notation* b) { return a->name < b->name; });
  out_.Write("<!DOCTYPE ");
  out_.Write(name);
  out_.Write(" [\n");
  for (const Notation* notation : sorted) {
    out_.Write("<!NOTATION ");
    out_.Write(notation->name);
    if (notation->is_public) {
      out_.Write(" PUBLIC '");
      out_.Write(notation->public_id);
      out_.Write('\'');
      if (notation->has_system_id) {
        out_.Write(" '");
        out_.Write(notation->system_id);
        out_.Write('\'');
      }
    } else {
      out_.Write(" SYSTEM '");
      out_.Write(notation->system_id);
      out_.Write('\'');
    }
    out_.Write(">\n");
  }
  out_.Write("]>\n");
}

// Copies unescaped stretches whole; run marks where the part not yet written begins. For a<b the
// loop writes a and the escape at index 1, sets run to 2, and the last write adds b.
void CanonicalWriter::WriteEscaped(std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape = nullptr;
    switch (text[i]) {
      case '&':
        escape = "&amp;";
        break;
      case '<':
        escape = "&lt;";
        break;
      case '>':
        escape = "&gt;";
        break;
      case '"':
        escape = "&quot;";
        break;
      case '\t':
        escape = "&#9;";
        break;
      case '\n':
        escape = "&#10;";
        break;
      case '\r':
        escape = "&#13;";
        break;
      default:
        // Goes on with the for loop, not just out of the switch, so run stays put and the stretch
        // grows.
        continue;
    }
    out_.Write(text.substr(run, i - run));
    out_.Write(escape);
    run = i + 1;
  }
  out_.Write(text.substr(run));
}

}  // namespace tolvane::xmltool
