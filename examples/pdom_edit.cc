// Loads a document into the pooled DOM, queries it with XPath, edits it and saves it.
//
//   pdom_edit FOLDER      (writes FOLDER/stock.xml)
//
// Nodes are XMLNode* records owned by their document: they stay valid until they are
// deleted or the document is cleared or destroyed, and are never freed by the caller.
// SelectNodes never returns null: nothing found is an empty list. An expression outside
// the supported subset throws XmlXPathInvalidString.
#include <cstdio>
#include <string>

#include <tolvane/tokenizer.h>

using tolvane::platform::Utf16ToUtf8;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdom_edit FOLDER\n");
    return 2;
  }
  tolvane::pdom::XMLDocument document;
  const bool loaded = document.LoadFromXML_UTF8(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<stock><item id=\"1\" name=\"Bolt\" count=\"40\"/>"
      "<item id=\"2\" name=\"Nut\" count=\"0\"/>"
      "<item id=\"3\" name=\"M\xC3\xBCnze\" count=\"7\"/></stock>");
  if (!loaded) {
    std::fprintf(stderr, "not well-formed: %s\n", document.ParseError()->Reason().c_str());
    return 1;
  }

  // Query: every item, then the one with count="0".
  auto items = document.Node()->SelectNodes(u"/stock/item");
  std::printf("items: %d\n", items->Count());
  for (int32_t i = 0; i < items->Count(); ++i) {
    tolvane::pdom::XMLNode* item = items->Get(i);
    std::printf("  %s = %s\n", Utf16ToUtf8(item->GetAttribute(u"name")).c_str(),
                Utf16ToUtf8(item->GetAttribute(u"count")).c_str());
  }
  auto empty = document.Node()->SelectNodes(u"//item[@count='0']");
  std::printf("sold out: %d\n", empty->Count());
  std::printf("missing: %d\n", document.Node()->SelectNodes(u"//box")->Count());

  // Edit: restock the empty item, add a new one with a child text, drop the first.
  empty->Get(0)->SetAttribute(u"count", u"25");
  tolvane::pdom::XMLNode* added = document.DocumentElement()->AddChild(u"item");
  added->SetAttribute(u"id", u"4");
  added->SetAttribute(u"name", u"Washer");
  added->AddText(u"new & shiny");
  items->Get(0)->DeleteSelf();  // the record is gone; items->Get(0) must not be used now

  try {
    document.Node()->SelectNodes(u"count(//item)");
  } catch (const tolvane::pdom::XmlXPathInvalidString& e) {
    std::printf("refused: %s\n", e.ClassName());
  }

  // Save: indented, LF line breaks, to a file; and as a UTF-8 string.
  document.WriterSettings().SetIndentType(tolvane::text::XMLIndentType::kIndent);
  document.WriterSettings().SetLineBreak(tolvane::text::XMLLineBreak::kLF);
  const std::string path = std::string(argv[1]) + "/stock.xml";
  try {
    document.SaveToFile(path);
  } catch (const tolvane::platform::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 2;
  }
  std::printf("%s\n", document.XML_UTF8().c_str());

  tolvane::pdom::XMLDocument again;
  if (!again.LoadFromFile(path)) return 1;
  std::printf("reloaded items: %d\n", again.Node()->SelectNodes(u"//item")->Count());
  return 0;
}
