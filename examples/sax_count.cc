// Counts the elements of an XML file by name with the tokenizer family's SAX parser.
//
//   sax_count FILE
//
// The parser hands names and text over as UTF-16 (std::u16string); Utf16ToUtf8 turns them
// into UTF-8 for printing. A document that is not well-formed is not an exception: the
// parse returns false and ParseError() says where and why.
#include <cstdio>
#include <map>
#include <string>

#include <tolvane/tokenizer.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sax_count FILE\n");
    return 2;
  }
  std::map<std::string, long> counts;
  long total = 0;
  tolvane::xml::SAXParser parser;
  parser.SetOnStartElement([&](tolvane::xml::SAXParser&, const std::u16string& name,
                               tolvane::xml::SAXAttributes&) {
    ++counts[tolvane::platform::Utf16ToUtf8(name)];
    ++total;
  });
  try {
    if (!parser.ParseFile(argv[1])) {
      const auto& error = parser.ParseError();
      std::fprintf(stderr, "%s:%lld:%lld: %s\n", argv[1], static_cast<long long>(error->Line()),
                   static_cast<long long>(error->LinePos()), error->Reason().c_str());
      return 1;
    }
  } catch (const tolvane::platform::Exception& e) {  // the file could not be read
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 2;
  }
  for (const auto& [name, count] : counts) std::printf("%-10s %ld\n", name.c_str(), count);
  std::printf("elements   %ld\n", total);
  return 0;
}
