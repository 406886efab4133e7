// The tokenizer family's SAX parser. Text is UTF-16 and converted to UTF-8 for the
// printed formats.
#include <vector>

#include "platform/code_pages.h"
#include "platform/format.h"
#include "tokenizer/reader/sax_parser.h"
#include "xml/canonical_writer.h"
#include "xml/drivers.h"
#include "xml/event_printer.h"
#include "xml/tokenizer_settings.h"

namespace tolvane::xmltool {

using platform::Utf16ToUtf8;

int RunSax(const Options& options, platform::Stream& input, const std::string& file, Output& out,
           std::string& error) {
  xml::SAXParser parser;
  Configure(options, parser.ReaderSettings());
  CanonicalWriter canonical(out);
  EventPrinter printer(out);
  EventSink* sink = nullptr;
  if (options.mode == OutputMode::kCanonical) sink = &canonical;
  if (options.mode == OutputMode::kEvents) sink = &printer;
  std::vector<Attribute> attributes;
  // The document type is reported before the first event that follows it: a processing
  // instruction or the document element.
  bool doctype_reported = false;
  auto report_doctype = [&] {
    if (doctype_reported || parser.Subset() == nullptr) return;
    doctype_reported = true;
    sink->DocumentType(Utf16ToUtf8(parser.DocTypeName()), NotationsOf(*parser.Subset()));
  };
  if (sink != nullptr) {
    parser.SetOnStartElement(
        [&](xml::SAXParser&, const std::u16string& name, xml::SAXAttributes& list) {
          report_doctype();
          attributes.resize(static_cast<size_t>(list.Count()));
          for (int32_t i = 0; i < list.Count(); ++i) {
            attributes[i].name = Utf16ToUtf8(list.Items(i)->AttrName());
            attributes[i].value = Utf16ToUtf8(list.Items(i)->AttrValue());
          }
          sink->StartElement(Utf16ToUtf8(name), attributes);
        });
    parser.SetOnEndElement(
        [&](xml::SAXParser&, const std::u16string& name) { sink->EndElement(Utf16ToUtf8(name)); });
    parser.SetOnCharacters(
        [&](xml::SAXParser&, const std::u16string& text) { sink->Text(Utf16ToUtf8(text)); });
    parser.SetOnComment(
        [&](xml::SAXParser&, const std::u16string& text) { sink->Comment(Utf16ToUtf8(text)); });
    parser.SetOnProcessingInstruction(
        [&](xml::SAXParser&, const std::u16string& target, const std::u16string& content) {
          report_doctype();
          sink->ProcessingInstruction(Utf16ToUtf8(target), Utf16ToUtf8(content));
        });
  }
  try {
    if (parser.ParseStream(input)) return 0;
  } catch (const platform::InOutError&) {
    throw;
  } catch (const platform::StreamError& e) {
    // The file failed while it was read as it came: not a verdict on the document.
    error = platform::Format("%s: %s", file, e.what());
    return 2;
  } catch (const platform::Exception& e) {
    error = platform::Format("%s: %s", file, e.what());
    return 1;
  }
  error = ParseErrorLine(file, parser.ParseError().get());
  return 1;
}

}  // namespace tolvane::xmltool
