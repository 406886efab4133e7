// The tokenizer family's pooled DOM: loaded whole, then walked for the printed formats,
// asked for XPath selections or saved again through the XML writer.
#include <memory>
#include <string_view>
#include <vector>

#include "platform/code_pages.h"
#include "platform/format.h"
#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/pdom/xml_xpath.h"
#include "tokenizer/reader/xml_writer.h"
#include "xml/canonical_writer.h"
#include "xml/drivers.h"
#include "xml/event_printer.h"
#include "xml/tokenizer_settings.h"

namespace tolvane::xmltool {

namespace {

using platform::Utf16ToUtf8;

// Feeds a sink from the tree, depth first by the sibling and parent links (no recursion,
// no stack).
void WalkTree(pdom::XMLDocument& document, EventSink& sink) {
  std::vector<Attribute> attributes;
  std::string doctype_name;
  std::vector<Notation> notations;
  pdom::XMLNode* root = document.Node();
  pdom::XMLNode* node = root->FirstChild();
  while (node != nullptr) {
    bool descend = false;
    switch (node->NodeType()) {
      case pdom::XMLNodeType::kElement:
        attributes.clear();
        for (pdom::XMLNode* a = node->FirstAttribute(); a != nullptr; a = a->NextSibling()) {
          attributes.push_back(Attribute{Utf16ToUtf8(a->NodeName()), Utf16ToUtf8(a->NodeValue())});
        }
        sink.StartElement(Utf16ToUtf8(node->NodeName()), attributes);
        descend = node->HasChildNodes();
        if (!descend) sink.EndElement(Utf16ToUtf8(node->NodeName()));
        break;
      case pdom::XMLNodeType::kText:
      case pdom::XMLNodeType::kCData:
      case pdom::XMLNodeType::kEntityReference:  // its value is the replacement text
        sink.Text(Utf16ToUtf8(node->NodeValue()));
        break;
      case pdom::XMLNodeType::kComment:
        sink.Comment(Utf16ToUtf8(node->NodeValue()));
        break;
      case pdom::XMLNodeType::kProcessingInstruction:
        sink.ProcessingInstruction(Utf16ToUtf8(node->NodeName()), Utf16ToUtf8(node->NodeValue()));
        break;
      case pdom::XMLNodeType::kDocType:
        // Its notations, read again from the subset's text, only with the XML 1.0 level.
        if (document.ReaderSettings().WellFormed()) {
          ReadDocTypeText(node->NodeValue(), doctype_name, notations);
          sink.DocumentType(doctype_name, notations);
        }
        break;
      default:  // the declaration is not document content
        break;
    }
    if (descend) {
      node = node->FirstChild();
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) {
      node = node->ParentNode();
      if (node == root || node == nullptr) return;
      sink.EndElement(Utf16ToUtf8(node->NodeName()));
    }
    if (node != nullptr) node = node->NextSibling();
  }
}

}  // namespace

int RunPdom(const Options& options, platform::Stream& input, const std::string& file, Output& out,
            std::string& error) {
  pdom::XMLDocument document;
  Configure(options, document.ReaderSettings());
  if (options.preserve_space || options.mode == OutputMode::kCanonical) {
    document.SetWhiteSpaceHandling(pdom::XMLWhiteSpaceHandling::kPreserveAll);
  }
  try {
    if (!document.LoadFromStream(input)) {
      error = ParseErrorLine(file, document.ParseError().get());
      return 1;
    }
    switch (options.mode) {
      case OutputMode::kCheck:
        break;
      case OutputMode::kCanonical: {
        CanonicalWriter canonical(out);
        WalkTree(document, canonical);
        break;
      }
      case OutputMode::kEvents: {
        EventPrinter printer(out);
        WalkTree(document, printer);
        break;
      }
      case OutputMode::kXPath: {
        // The selected nodes are written with the line breaks of their text kept.
        document.WriterSettings().SetLineBreak(text::XMLLineBreak::kDoNotProcess);
        const std::shared_ptr<pdom::XMLNodeList> nodes =
            document.Node()->SelectNodes(platform::Utf8ToUtf16(options.xpath));
        // Each node is written as XML_UTF8 would make it, but straight to the output.
        OutputStream stream(out);
        for (int32_t i = 0; nodes && i < nodes->Count(); ++i) {
          xml::XMLWriter writer(stream);
          writer.WriterSettings().Assign(document.WriterSettings());
          writer.SetEncoding(text::Encoding::UTF8());
          writer.WriterSettings().SetWriteBOM(false);
          nodes->Get(i)->SaveToWriter(writer);
          writer.ReleaseDocument();
          out.Write('\n');
        }
        break;
      }
      case OutputMode::kIndent: {
        static constexpr text::XMLIndentType kTypes[] = {
            text::XMLIndentType::kNone, text::XMLIndentType::kFlat, text::XMLIndentType::kIndent};
        xml::XMLWriterSettings& settings = document.WriterSettings();
        settings.SetIndentType(kTypes[static_cast<int>(options.indent)]);
        // A re-save without indentation keeps the line breaks of the text as they are (a
        // CR as "&#13;"), so that a reader gets the same text back; indented output has
        // its own layout and uses LF.
        settings.SetLineBreak(options.indent == IndentStyle::kNone
                                  ? text::XMLLineBreak::kDoNotProcess
                                  : text::XMLLineBreak::kLF);
        // A byte-order mark only where the encoding needs one to be recognised.
        settings.SetWriteBOM(document.CodePage() != platform::kCodePageUtf8);
        OutputStream saved(out);
        document.SaveToStream(saved);
        break;
      }
    }
  } catch (const platform::InOutError&) {
    throw;
  } catch (const pdom::XmlXPathInvalidString& e) {
    // The expression is part of the command line, so it is a usage error.
    error = platform::Format("tolvane-xml: --xpath=%s: %s", options.xpath, e.what());
    return 2;
  } catch (const platform::Exception& e) {
    error = platform::Format("%s: %s", file, e.what());
    return 1;
  }
  return 0;
}

}  // namespace tolvane::xmltool
