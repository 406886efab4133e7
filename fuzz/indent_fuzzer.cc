// Saving with indentation: a document that the strict pooled DOM loads is saved with each
// indentation type, and one that the compact document loads is saved with automatic
// indentation (flat or with an indent string). Every saved text must load again, with the
// same elements and attributes in the same order. (Indenting is not idempotent for mixed
// content: text beside elements keeps the line breaks an earlier indentation gave it.)
#include <cstdint>
#include <string>
#include <vector>

#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "fuzz_support.h"
#include "pdom_read_encoding.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"

namespace {

using tolvane::fuzz::Check;

// Element names and attributes in document order.
std::vector<std::u16string> DescribePdom(const tolvane::pdom::XMLNode* root) {
  std::vector<std::u16string> out;
  std::vector<const tolvane::pdom::XMLNode*> stack{root};
  while (!stack.empty()) {
    const tolvane::pdom::XMLNode* node = stack.back();
    stack.pop_back();
    if (node->NodeType() == tolvane::text::XMLNodeType::kElement) {
      out.push_back(u"<" + node->NodeName());
      for (const auto* a = node->FirstAttribute(); a; a = a->NextSibling()) {
        out.push_back(a->NodeName() + u"=" + a->NodeValue());
      }
    }
    std::vector<const tolvane::pdom::XMLNode*> children;
    for (const auto* c = node->FirstChild(); c; c = c->NextSibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::vector<std::string> DescribeCompact(tolvane::compact::XMLDocument& doc) {
  std::vector<std::string> out;
  std::vector<tolvane::compact::XMLNode*> stack;
  tolvane::compact::XMLNodeList* top = doc.ChildNodes();
  for (int i = top->Count() - 1; i >= 0; --i) stack.push_back(top->Nodes(i));
  while (!stack.empty()) {
    tolvane::compact::XMLNode* node = stack.back();
    stack.pop_back();
    if (node->NodeType() != tolvane::compact::XMLNodeType::kElement) continue;
    out.push_back("<" + std::string(node->NodeName()));
    if (tolvane::compact::XMLNodeList* attributes = node->AttributeNodes()) {
      for (int i = 0; i < attributes->Count(); ++i) {
        out.push_back(std::string(attributes->Nodes(i)->NodeName()) + "=" +
                      std::string(attributes->Nodes(i)->Text()));
      }
    }
    if (!node->HasChildNodes()) continue;
    tolvane::compact::XMLNodeList* children = node->ChildNodes();
    for (int i = children->Count() - 1; i >= 0; --i) stack.push_back(children->Nodes(i));
  }
  return out;
}

bool LoadPdom(tolvane::pdom::XMLDocument& doc, const std::string& bytes) {
  doc.ReaderSettings().SetStrictXML(true);
  tolvane::platform::CustomMemoryStream view(bytes.data(), static_cast<int64_t>(bytes.size()));
  try {
    return doc.LoadFromStream(view);
  } catch (const tolvane::platform::Exception&) {
    return false;
  }
}

void CheckPdom(const std::string& bytes, uint8_t flags) {
  tolvane::pdom::XMLDocument doc;
  if (!LoadPdom(doc, bytes)) return;
  // The saves below are UTF-8 text that keeps the declaration as it is, so they read back
  // alike only for a document read as UTF-8 (code pages also write "?" for what they
  // cannot hold).
  if (tolvane::fuzz::ReadCodePage(doc) != 65001) return;
  const std::vector<std::u16string> tree = DescribePdom(doc.Node());
  static const char16_t* const kIndents[] = {u"  ", u"\t", u"", u" "};
  doc.WriterSettings().SetIndentString(kIndents[(flags >> 2) & 3]);
  for (auto type : {tolvane::text::XMLIndentType::kNone, tolvane::text::XMLIndentType::kFlat,
                    tolvane::text::XMLIndentType::kIndent}) {
    std::string saved;
    try {
      doc.Node()->SaveToXML_UTF8(saved, type);
    } catch (const tolvane::xml::XmlWriterException&) {
      return;  // content the strict writer refuses (a comment with "--")
    }
    tolvane::pdom::XMLDocument again;
    Check(LoadPdom(again, saved), "an indented pooled DOM save loads", saved.substr(0, 300));
    Check(DescribePdom(again.Node()) == tree, "an indented pooled DOM save keeps the elements",
          saved.substr(0, 300));
  }
}

void CheckCompact(const std::string& bytes, uint8_t flags) {
  using tolvane::compact::XMLDocOption;
  using tolvane::compact::XMLDocOptions;
  tolvane::compact::XMLDocument doc;
  doc.SetOptions(XMLDocOptions{XMLDocOption::kNodeAutoIndent});
  doc.SetNodeIndentStr((flags & 16) ? "  " : ((flags & 32) ? "\t" : ""));
  try {
    doc.LoadFromXML(bytes);
  } catch (const tolvane::platform::Exception&) {
    return;
  }
  const std::vector<std::string> tree = DescribeCompact(doc);
  std::string saved;
  try {
    doc.SaveToXML(saved);
  } catch (const tolvane::compact::XMLDocError&) {
    return;  // a comment, CDATA section or instruction whose text no markup can hold
  }
  tolvane::compact::XMLDocument again;
  again.SetOptions(XMLDocOptions{XMLDocOption::kNodeAutoIndent});
  again.SetNodeIndentStr(doc.NodeIndentStr());
  try {
    again.LoadFromXML(saved);
  } catch (const tolvane::platform::Exception& e) {
    Check(false, "an indented compact save loads", std::string(e.what()) + ": " + saved.substr(0, 300));
  }
  Check(DescribeCompact(again) == tree, "an indented compact save keeps the elements",
        saved.substr(0, 300));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const std::string bytes(input.Rest());
  if (flags & 1) {
    CheckCompact(bytes, flags);
  } else {
    CheckPdom(bytes, flags);
  }
  return 0;
}
