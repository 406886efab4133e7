// The XML writer driven by a sequence of calls taken from the input: elements opened in
// each of the three modes, attributes, text, CDATA, comments and processing instructions,
// under every indentation mode, line break and strictness. A strict writer either refuses
// a name or text with its own exception or writes a document that the strict pooled DOM
// loads with the elements and attributes that were written, in that order.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/code_pages.h"
#include "platform/stream.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/encodings.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::FuzzInput;
using tolvane::xml::XMLWriter;
using tolvane::xml::XMLWriterElementMode;

// Names mostly from a list, so that documents get deep; sometimes the input's own bytes.
std::u16string TakeName(FuzzInput& input) {
  static const char16_t* const kNames[] = {u"a", u"b", u"row", u"p:q", u"_x1", u"\u00E9t\u00E9",
                                           u"A-b.c", u"r"};
  const uint8_t pick = input.TakeByte();
  if (pick < 224) return kNames[pick % 8];
  const size_t length = 1 + input.TakeIndex(8);
  std::string bytes;
  for (size_t i = 0; i < length && input.Remaining() > 0; ++i) bytes += char(input.TakeByte());
  return tolvane::platform::Utf8ToUtf16(bytes);
}

std::u16string TakeText(FuzzInput& input) {
  const size_t length = input.TakeIndex(24);
  std::string bytes;
  for (size_t i = 0; i < length && input.Remaining() > 0; ++i) bytes += char(input.TakeByte());
  return tolvane::platform::Utf8ToUtf16(bytes);
}

// Attribute values as the reader gives them back: line breaks and tabs become spaces.
std::u16string Normalized(std::u16string value) {
  std::u16string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char16_t c = value[i];
    if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    out += c;
  }
  return out;
}

// Element names, and attribute names and values, in document order.
void Describe(const tolvane::pdom::XMLNode* root, std::vector<std::u16string>& out) {
  std::vector<const tolvane::pdom::XMLNode*> stack{root};
  while (!stack.empty()) {
    const tolvane::pdom::XMLNode* node = stack.back();
    stack.pop_back();
    if (node->NodeType() == tolvane::text::XMLNodeType::kElement) {
      out.push_back(u"<" + node->NodeName());
      for (const auto* a = node->FirstAttribute(); a; a = a->NextSibling()) {
        out.push_back(a->NodeName() + u"=" + Normalized(a->NodeValue()));
      }
    }
    std::vector<const tolvane::pdom::XMLNode*> children;
    for (const auto* c = node->FirstChild(); c; c = c->NextSibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.TakeByte();
  const bool strict = flags & 1;
  const auto indent = static_cast<tolvane::text::XMLIndentType>((flags >> 1) % 3);
  const auto line_break = static_cast<tolvane::text::XMLLineBreak>((flags >> 3) & 3);
  static const char16_t* const kIndents[] = {u"", u" ", u"\t", u"  "};

  tolvane::platform::MemoryStream out;
  std::vector<std::u16string> written;  // as Describe gives it
  try {
    XMLWriter writer(out);
    writer.SetEncoding(tolvane::text::Encoding::UTF8());
    auto& settings = writer.WriterSettings();
    settings.SetStrictXML(strict);
    settings.SetIndentType(indent);
    settings.SetIndentString(kIndents[(flags >> 5) & 3]);
    settings.SetLineBreak(line_break);
    settings.SetUseGreaterThanEntity(flags & 0x80);
    if (input.TakeBool()) writer.XMLDeclaration();
    std::vector<std::u16string> open;
    bool root_done = false;
    int steps = 0;
    while (input.Remaining() > 0 && ++steps < 2000) {
      const uint32_t op = input.TakeIndex(8);
      const bool in_root = !open.empty();
      if (op <= 2 && !root_done) {
        const std::u16string name = TakeName(input);
        const uint32_t attributes = op == 0 ? 0 : input.TakeIndex(4);
        const XMLWriterElementMode mode = op == 0 ? XMLWriterElementMode::kFinish
                                                  : XMLWriterElementMode::kOpenOnly;
        writer.OpenElement(name, mode);
        written.push_back(u"<" + name);
        for (uint32_t i = 0; i < attributes; ++i) {
          // Names made distinct, as a document needs them.
          const std::u16string attr = TakeName(input) + u"_" + char16_t(u'0' + i);
          const std::u16string value = TakeText(input);
          writer.Attribute(attr, value);
          written.push_back(attr + u"=" + Normalized(value));
        }
        if (op == 2) {
          writer.FinishOpenElementClose();
          if (open.empty()) root_done = true;
        } else {
          if (op == 1) writer.FinishOpenElement();
          open.push_back(name);
        }
      } else if (op == 3 && in_root) {
        // The input is taken in a fixed order: the order in which a call's arguments are
        // worked out differs between compilers, and so would what a corpus file means.
        const std::u16string text = TakeText(input);
        writer.Text(text, input.TakeBool());
      } else if (op == 4 && in_root) {
        const std::u16string text = TakeText(input);
        writer.CData(text, input.TakeBool());
      } else if (op == 5) {
        writer.Comment(TakeText(input));
      } else if (op == 6) {
        const std::u16string target = TakeName(input);
        writer.ProcessingInstruction(target, TakeText(input));
      } else if (op == 7 && in_root) {
        writer.CloseElement(open.back(), input.TakeBool());
        open.pop_back();
        if (open.empty()) root_done = true;
      }
    }
    while (!open.empty()) {
      writer.CloseElement(open.back());
      open.pop_back();
      root_done = true;
    }
    if (!root_done) return 0;
  } catch (const tolvane::xml::XmlWriterInvalidString&) {
    return 0;  // a name or text that is not XML, refused by the strict writer
  }
  if (!strict) return 0;

  const std::string saved(out.Memory(), static_cast<size_t>(out.Size()));
  tolvane::pdom::XMLDocument doc;
  doc.ReaderSettings().SetStrictXML(true);
  tolvane::platform::CustomMemoryStream view(saved.data(), static_cast<int64_t>(saved.size()));
  bool loaded = false;
  try {
    loaded = doc.LoadFromStream(view);
  } catch (const tolvane::platform::Exception& e) {
    Check(false, "loading what the strict writer wrote raises", e.what());
  }
  Check(loaded, "what the strict writer wrote loads strictly",
        (doc.ParseError() ? doc.ParseError()->Reason() + ": " : std::string()) +
            saved.substr(0, 400));
  std::vector<std::u16string> read;
  Describe(doc.Node(), read);
  Check(read == written, "the elements and attributes written load back", saved.substr(0, 400));
  return 0;
}
