// Reads a document with the compact XML document in SAX mode (events only) and in DOM
// mode (a node tree), edits the tree and writes it back.
//
//   compact_document FOLDER      (writes FOLDER/route.xml)
//
// The compact document works on 8-bit strings (std::string) holding the document's own
// bytes; errors are exceptions (compact::XMLDocError, "Xml Parse error"), not a return
// value. Nodes belong to their parent: AddChild returns a node the tree owns.
#include <cstdio>
#include <string>

#include <tolvane/compactxml.h>

namespace compact = tolvane::compact;

constexpr char kRoute[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<route name=\"Coast\">\n"
    "  <point lon=\"10.5\" lat=\"59.9\"/>\n"
    "  <point lon=\"10.7\" lat=\"59.8\"/>\n"
    "  <note>windy &amp; wet</note>\n"
    "</route>\n";

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: compact_document FOLDER\n");
    return 2;
  }
  // SAX mode: events with the element's path, name and attributes; no tree is kept.
  compact::XMLDocument events(false);
  int points = 0;
  events.SetOnParseStartElement([&](compact::XMLDocument&, const std::string& path,
                                    const std::string& name, const compact::Strings& attrs) {
    if (name == "point") {
      ++points;
      std::printf("point %d at %s: lon=%s lat=%s\n", points, path.c_str(),
                  attrs.GetValue("lon").c_str(), attrs.GetValue("lat").c_str());
    }
  });
  events.LoadFromXML(kRoute, /*sax_mode=*/true);

  // DOM mode: the tree, then an edit and a save.
  compact::XMLDocument document;
  document.LoadFromXML(kRoute);
  compact::XMLNode* route = document.DocumentElement();
  std::printf("route %s has %d children\n", route->GetAttribute("name").c_str(),
              route->ChildNodes()->Count());
  compact::XMLNode* point = route->AddChild("point");
  point->SetAttribute("lon", "10.9");
  point->SetAttribute("lat", "59.7");
  route->SetAttribute("name", "Coast & fjord");
  const std::string path = std::string(argv[1]) + "/route.xml";
  document.SaveToFile(path);

  compact::XMLDocument again;
  again.LoadFromFile(path);
  std::printf("saved route %s has %d children\n",
              again.DocumentElement()->GetAttribute("name").c_str(),
              again.DocumentElement()->ChildNodes()->Count());

  // The error has no position; the document keeps the offset where it failed.
  compact::XMLDocument broken;
  try {
    broken.LoadFromXML("<route><point></route>");
  } catch (const compact::XMLDocError& e) {
    std::printf("%s: %s at byte %lld\n", e.ClassName(), e.what(),
                static_cast<long long>(broken.ParseErrorOffset()));
  }
  return 0;
}
