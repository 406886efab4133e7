// The compact document in both modes. It reports text in the code page that the XML
// declaration names (its bytes as read), so names and values are converted to UTF-8 for
// the printed formats; a document without a declaration is read as UTF-8.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "compactxml/xml_document.h"
#include "platform/code_pages.h"
#include "platform/format.h"
#include "xml/canonical_writer.h"
#include "xml/drivers.h"
#include "xml/event_printer.h"
#include "xml/sequential_input.h"

namespace tolvane::xmltool {

namespace {

class Utf8Converter {
 public:
  // From the declaration's data; UTF-8 (and an unknown or missing name) passes through.
  void SetEncoding(const std::string& encoding_name) {
    const uint32_t code_page = platform::CodePageFromName(encoding_name);
    if (code_page == 0 || code_page == platform::kCodePageUtf8 ||
        !platform::IsCodePageSupported(code_page)) {
      converter_.reset();
    } else {
      converter_ = platform::CodePageConverter::Create(code_page);
    }
  }
  std::string_view operator()(const std::string& bytes) {
    if (!converter_) return bytes;
    wide_.clear();
    converter_->ToUtf16(bytes, wide_);
    utf8_ = platform::Utf16ToUtf8(wide_);
    return utf8_;
  }
  std::string Copy(const std::string& bytes) { return std::string((*this)(bytes)); }

 private:
  std::unique_ptr<platform::CodePageConverter> converter_;
  std::u16string wide_;
  std::string utf8_;
};

bool IsBlank(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// Feeds a sink from the parser's events. The declaration arrives as a processing
// instruction named xml before anything else; it names the code page and is not an
// event of the document.
class EventBridge {
 public:
  EventBridge(compact::XMLDocument& document, EventSink& sink) : sink_(sink) {
    document.SetOnParseStartElement([this](compact::XMLDocument&, const std::string&,
                                           const std::string& name, const compact::Strings& list) {
      started_ = true;
      attributes_.resize(static_cast<size_t>(list.Count()));
      for (int i = 0; i < list.Count(); ++i) {
        attributes_[i].name = convert_.Copy(list.GetName(i));
        attributes_[i].value = convert_.Copy(list.GetValueFromIndex(i));
      }
      sink_.StartElement(convert_(name), attributes_);
    });
    document.SetOnParseEndElement(
        [this](compact::XMLDocument&, const std::string&, const std::string& name) {
          sink_.EndElement(convert_(name));
        });
    auto text = [this](compact::XMLDocument&, const std::string&, const std::string& str) {
      if (!IsBlank(str)) started_ = true;
      sink_.Text(convert_(str));
    };
    document.SetOnParseText(text);
    document.SetOnParseCData(text);
    document.SetOnParseComment(
        [this](compact::XMLDocument&, const std::string&, const std::string& str) {
          started_ = true;
          sink_.Comment(convert_(str));
        });
    document.SetOnParseProcessingInstruction([this](compact::XMLDocument&, const std::string&,
                                                    const std::string& target,
                                                    const std::string& data) {
      const bool declaration = !started_ && target == "xml";
      started_ = true;
      if (declaration) {
        convert_.SetEncoding(compact::DeclarationAttribute(data, "encoding"));
        return;
      }
      const std::string converted_target = convert_.Copy(target);
      sink_.ProcessingInstruction(converted_target, convert_(data));
    });
  }

 private:
  EventSink& sink_;
  Utf8Converter convert_;
  std::vector<Attribute> attributes_;
  bool started_ = false;
};

// Feeds a sink from the tree, depth first with a work stack (no recursion on depth).
void WalkTree(compact::XMLDocument& document, EventSink& sink) {
  Utf8Converter convert;
  compact::XMLNode* root = document.Node();
  struct Frame {
    compact::XMLNode* node;
    int next_child;
  };
  std::vector<Frame> stack;
  std::vector<Attribute> attributes;
  if (root->HasChildNodes()) stack.push_back(Frame{root, 0});
  bool first = true;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    compact::XMLNodeList* children = frame.node->ChildNodes();
    if (frame.next_child >= children->Count()) {
      if (frame.node != root) sink.EndElement(convert(frame.node->NodeName()));
      stack.pop_back();
      continue;
    }
    compact::XMLNode* node = children->Nodes(frame.next_child++);
    const bool at_start = first;
    first = false;
    switch (node->NodeType()) {
      case compact::XMLNodeType::kElement: {
        attributes.clear();
        if (compact::XMLNodeList* list = node->AttributeNodes()) {
          for (int i = 0; i < list->Count(); ++i) {
            compact::XMLNode* attribute = list->Nodes(i);
            attributes.push_back(
                Attribute{convert.Copy(attribute->NodeName()), convert.Copy(attribute->Text())});
          }
        }
        sink.StartElement(convert(node->NodeName()), attributes);
        if (node->HasChildNodes()) {
          stack.push_back(Frame{node, 0});  // invalidates frame
        } else {
          sink.EndElement(convert(node->NodeName()));
        }
        break;
      }
      case compact::XMLNodeType::kText:
      case compact::XMLNodeType::kCData:
        sink.Text(convert(node->Text()));
        break;
      case compact::XMLNodeType::kComment:
        sink.Comment(convert(node->Text()));
        break;
      case compact::XMLNodeType::kProcessingInstr: {
        const std::string target = node->NodeName();
        if (at_start && frame.node == root && target == "xml") {
          convert.SetEncoding(document.Encoding());
        } else {
          const std::string converted_target = convert.Copy(target);
          sink.ProcessingInstruction(converted_target, convert(node->Text()));
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

int RunCompact(const Options& options, platform::Stream& input, const std::string& file,
               Output& out, std::string& error) {
  const bool sax = options.reader == ReaderKind::kCompactSax;
  compact::XMLDocument document(false);
  compact::XMLParseOptions parse_options;
  if (options.preserve_space || options.mode == OutputMode::kCanonical) {
    parse_options.Include(compact::XMLParseOption::kPreserveWhiteSpace);
  }
  if (options.mode == OutputMode::kIndent && options.indent != IndentStyle::kNone) {
    // The compact document indents the tree while it builds it, in place of blank text.
    document.SetOptions(compact::XMLDocOptions{compact::XMLDocOption::kNodeAutoIndent});
    document.SetNodeIndentStr(options.indent == IndentStyle::kIndent ? "  " : "");
  }
  document.SetParseOptions(parse_options);

  CanonicalWriter canonical(out);
  EventPrinter printer(out);
  std::unique_ptr<EventBridge> bridge;
  if (options.mode == OutputMode::kEvents) {
    bridge = std::make_unique<EventBridge>(document, printer);
  } else if (options.mode == OutputMode::kCanonical && sax) {
    bridge = std::make_unique<EventBridge>(document, canonical);
  }
  try {
    document.LoadFromStream(input, sax);
    if (options.mode == OutputMode::kCanonical && !sax) WalkTree(document, canonical);
    if (options.mode == OutputMode::kIndent) {
      // The compact document breaks lines with CR LF; tolvane-xml writes LF everywhere.
      // Any reader of the output turns CR LF into LF anyway, so the document means the same.
      OutputStream saved(out, true);
      document.SaveToStream(saved);
      saved.Finish();
    }
  } catch (const platform::InOutError&) {
    throw;
  } catch (const platform::StreamError& e) {
    // The file failed while it was read as it came: not a verdict on the document.
    error = platform::Format("%s: %s", file, e.what());
    return 2;
  } catch (const compact::XMLDocError& e) {
    int64_t line = 0, column = 0;
    if (PositionOf(input, document.ParseErrorOffset(), line, column)) {
      error = platform::Format("%s:%d:%d: %s", file, line, column, e.what());
    } else {
      error = platform::Format("%s: %s", file, e.what());
    }
    return 1;
  } catch (const platform::Exception& e) {
    error = platform::Format("%s: %s", file, e.what());
    return 1;
  }
  return 0;
}

}  // namespace tolvane::xmltool
