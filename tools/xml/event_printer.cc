/*
 * Turns each document event into one line of text as it arrives, with no state kept between
 * events. Names are quoted only when a check finds them unclear, while text, comments, attribute
 * values and processing instruction data are always quoted. The event methods write the line feed
 * that ends a line; one inside the content comes out escaped.
 */
#include "xml/event_printer.h"

namespace tolvane::xmltool {

namespace {

// The equals sign counts too, since it parts an attribute's name from its value, and an empty name
// would otherwise leave no trace on the line.
bool NeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '\\' || c == '=') return true;
  }
  return false;
}

}  // namespace

void EventPrinter::StartElement(std::string_view name, const std::vector<Attribute>& attributes) {
  out_.Write("start ");
  WriteName(name);
  for (const Attribute& attribute : attributes) {
    out_.Write(' ');
    WriteName(attribute.name);
    out_.Write('=');
    WriteQuoted(attribute.value);
  }
  out_.Write('\n');
}

void EventPrinter::EndElement(std::string_view name) {
  out_.Write("end ");
  WriteName(name);
  out_.Write('\n');
}

void EventPrinter::Text(std::string_view text) {
  out_.Write("text ");
  WriteQuoted(text);
  out_.Write('\n');
}

void EventPrinter::Comment(std::string_view text) {
  out_.Write("comment ");
  WriteQuoted(text);
  out_.Write('\n');
}

void EventPrinter::ProcessingInstruction(std::string_view target, std::string_view data) {
  out_.Write("pi ");
  WriteName(target);
  out_.Write(' ');
  WriteQuoted(data);
  out_.Write('\n');
}

void EventPrinter::WriteName(std::string_view name) {
  if (NeedsQuotes(name)) {
    WriteQuoted(name);
  } else {
    out_.Write(name);
  }
}

void EventPrinter::WriteQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out_.Write('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
    out_.Write(text.substr(run, i - run));
    switch (c) {
      case '"':
        out_.Write("\\\"");
        break;
      case '\\':
        out_.Write("\\\\");
        break;
      case '\n':
        out_.Write("\\n");
        break;
      case '\r':
        out_.Write("\\r");
        break;
      case '\t':
        out_.Write("\\t");
        break;
      default: {
        // The high and low half of the byte pick one digit each: 0x1B gives 1 and B. The array has
        // no closing zero, hence the explicit length.
        const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out_.Write(std::string_view(escape, 4));
      }
    }
    run = i + 1;
  }
  out_.Write(text.substr(run));
  out_.Write('"');
}

}  // namespace tolvane::xmltool
