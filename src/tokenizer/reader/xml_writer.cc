#include "tokenizer/reader/xml_writer.h"

#include "platform/code_pages.h"
#include "platform/format.h"

namespace tolvane::xml {

namespace {

constexpr const char* kMsgIndentLevel =
    "You can't set the IndentLevel after something has been already written to the document.";
constexpr const char* kMsgElementClosed =
    "The element has been closed: nothing more can be written through it.";
constexpr const char* kMsgAttributeAfterHeader =
    "You can't add an attribute %s=\"%s\" when the element header (\"%s\") has been finished.";

[[noreturn]] void ThrowInvalid(const char* format, std::u16string_view text) {
  throw XmlWriterInvalidString(
      platform::Format(format, platform::MessageText(platform::Utf16ToUtf8(text))));
}

}  // namespace

void XMLWriterSettings::Assign(const XMLWriterSettings& source) {
  if (&source == this) return;
  indent_string_ = source.indent_string_;
  indent_type_ = source.indent_type_;
  line_break_ = source.line_break_;
  use_greater_than_entity_ = source.use_greater_than_entity_;
  strict_xml_ = source.strict_xml_;
  SetWriteBOM(source.write_bom_);
}

// ---------------------------------------------------------------------------------------
// Writer

XMLWriter::XMLWriter() : writer_(8192) {
  writer_.SetEncoding(text::Encoding::UTF8());
  writer_settings_.SetWriteBOM(true);
  writer_.SetWriteBOM(true);
  writer_settings_.SetOnSetWriteBOM([this] { writer_.SetWriteBOM(writer_settings_.WriteBOM()); });
}

XMLWriter::XMLWriter(platform::Stream& stream) : XMLWriter() { InitStream(stream); }

XMLWriter::~XMLWriter() = default;

void XMLWriter::InitStream(platform::Stream& stream) {
  writer_.InitStream(stream, nullptr, writer_.WriteBOM());
  ResetDocumentState();
}

void XMLWriter::InitFile(const std::string& file_name) {
  writer_.InitFile(file_name, nullptr, writer_.WriteBOM());
  ResetDocumentState();
}

void XMLWriter::ReleaseDocument() { writer_.ReleaseDocument(); }

void XMLWriter::ResetDocumentState() {
  written_ = false;
  indent_level_ = default_indent_level_;
}

void XMLWriter::SetDefaultIndentLevel(int32_t value) {
  if (written_) throw XmlWriterException(kMsgIndentLevel);
  default_indent_level_ = value;
  indent_level_ = value;
}

void XMLWriter::WriteIndent() {
  const text::XMLIndentType type = writer_settings_.IndentType();
  if (type == text::XMLIndentType::kNone) return;
  if (written_) Write(text::XmlLineBreakText(writer_settings_.LineBreak()));
  if (type == text::XMLIndentType::kIndent) {
    for (int32_t i = 0; i < indent_level_; ++i) Write(writer_settings_.IndentString());
  }
}

void XMLWriter::XMLDeclaration(bool encoding_attribute, std::u16string_view version,
                               std::u16string_view stand_alone) {
  OpenXMLDeclaration();
  if (!version.empty()) Attribute(u"version", version);
  if (encoding_attribute) Attribute(u"encoding", text::Encoding::EncodingAlias(Encoding()));
  if (!stand_alone.empty()) Attribute(u"standalone", stand_alone);
  FinishOpenXMLDeclaration();
}

void XMLWriter::OpenXMLDeclaration() {
  WriteIndent();
  Write(u"<?xml");
}

void XMLWriter::FinishOpenXMLDeclaration() { Write(u"?>"); }

void XMLWriter::OpenElement(std::u16string_view element_name, XMLWriterElementMode mode) {
  if (writer_settings_.StrictXML() && !text::IsValidXmlName(element_name)) {
    ThrowInvalid("\"%s\" is not a valid element name.", element_name);
  }
  WriteIndent();
  Write(u"<");
  Write(element_name);
  switch (mode) {
    case XMLWriterElementMode::kOpenOnly:
      ++indent_level_;
      break;
    case XMLWriterElementMode::kFinish:
      Write(u">");
      ++indent_level_;
      break;
    case XMLWriterElementMode::kFinishClose:
      Write(u"/>");
      break;
  }
}

void XMLWriter::OpenElementR(std::u16string_view element_name, XMLWriterElement& out_element,
                             XMLWriterElementMode mode) {
  OpenElement(element_name, mode);
  if (mode == XMLWriterElementMode::kFinishClose) {
    out_element.owner_ = nullptr;
    return;
  }
  out_element.owner_ = this;
  out_element.element_name_.assign(element_name);
  out_element.open_element_finished_ = mode == XMLWriterElementMode::kFinish;
  out_element.children_written_ = false;
}

XMLWriterElement XMLWriter::OpenElementR(std::u16string_view element_name,
                                         XMLWriterElementMode mode) {
  XMLWriterElement element;
  OpenElementR(element_name, element, mode);
  return element;
}

void XMLWriter::FinishOpenElement(std::u16string_view) { Write(u">"); }

void XMLWriter::FinishOpenElementClose(std::u16string_view) {
  --indent_level_;
  Write(u"/>");
}

void XMLWriter::CloseElement(std::u16string_view element_name, bool indent) {
  --indent_level_;
  if (indent) WriteIndent();
  Write(u"</");
  Write(element_name);
  Write(u">");
}

void XMLWriter::Attribute(std::u16string_view attr_name, std::u16string_view attr_value) {
  if (writer_settings_.StrictXML() && !text::IsValidXmlName(attr_name)) {
    ThrowInvalid("\"%s\" is not a valid attribute name.", attr_name);
  }
  Write(u" ");
  Write(attr_name);
  Write(u"=\"");
  WriteEscaped(attr_value, u'"');
  Write(u"\"");
}

void XMLWriter::Text(std::u16string_view text, bool indent) {
  if (indent) WriteIndent();
  WriteEscaped(text, 0);
}

void XMLWriter::Text(std::u16string_view text, char16_t quote_char) {
  WriteEscaped(text, quote_char);
}

void XMLWriter::WriteEscaped(std::u16string_view text, char16_t quote_char) {
  const bool strict = writer_settings_.StrictXML();
  if (strict && !text::IsAllXmlChars(text)) ThrowInvalid("\"%s\" is not a valid text.", text);
  const text::XMLLineBreak line_break = writer_settings_.LineBreak();
  const bool convert_breaks = line_break != text::XMLLineBreak::kDoNotProcess;
  const std::u16string_view break_text = text::XmlLineBreakText(line_break);
  const bool gt_entity = writer_settings_.UseGreaterThanEntity();
  // Unchanged code units are written in runs; only what needs replacing stops a run.
  size_t run_start = 0;
  auto flush = [&](size_t end) {
    if (end > run_start) Write(text.substr(run_start, end - run_start));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    std::u16string_view replacement;
    switch (c) {
      case u'\n':
        if (!convert_breaks) continue;
        if (i > 0 && text[i - 1] == u'\r') {
          flush(i);
          run_start = i + 1;
          continue;
        }
        replacement = break_text;
        break;
      case u'\r':
        if (!convert_breaks) continue;
        replacement = break_text;
        break;
      case u'\'':
        if (quote_char != u'\'') continue;
        replacement = u"&apos;";
        break;
      case u'"':
        if (quote_char != u'"') continue;
        replacement = u"&quot;";
        break;
      case u'&':
        replacement = u"&amp;";
        break;
      case u'<':
        replacement = u"&lt;";
        break;
      case u'>':
        if (!gt_entity) continue;
        replacement = u"&gt;";
        break;
      default:
        continue;
    }
    flush(i);
    Write(replacement);
    run_start = i + 1;
  }
  flush(text.size());
}

void XMLWriter::CData(std::u16string_view text, bool indent) {
  // Strict output must load again: the characters XML allows are checked as in text.
  if (writer_settings_.StrictXML() &&
      (!text::IsValidCDataText(text) || !text::IsAllXmlChars(text))) {
    ThrowInvalid("\"%s\" is not a valid CData text.", text);
  }
  if (indent) WriteIndent();
  Write(u"<![CDATA[");
  Write(text);
  Write(u"]]>");
}

void XMLWriter::Comment(std::u16string_view text) {
  if (writer_settings_.StrictXML() &&
      (!text::IsValidCommentText(text) || !text::IsAllXmlChars(text))) {
    ThrowInvalid("\"%s\" is not a valid comment text.", text);
  }
  WriteIndent();
  Write(u"<!--");
  Write(text);
  Write(u"-->");
}

void XMLWriter::ProcessingInstruction(std::u16string_view target, std::u16string_view content) {
  if (writer_settings_.StrictXML()) {
    if (!text::IsValidXmlName(target)) {
      ThrowInvalid("\"%s\" is not a valid processing instruction target.", target);
    }
    if (!text::IsValidPIContent(content) || !text::IsAllXmlChars(content)) {
      ThrowInvalid("\"%s\" is not a valid processing instruction content.", content);
    }
  }
  WriteIndent();
  Write(u"<?");
  Write(target);
  if (!target.empty() && !content.empty()) Write(u" ");
  Write(content);
  Write(u"?>");
}

void XMLWriter::DocType(std::u16string_view doc_type_raw_text) {
  WriteIndent();
  Write(u"<!DOCTYPE ");
  Write(doc_type_raw_text);
  Write(u">");
}

void XMLWriter::EntityReference(std::u16string_view entity_name) {
  if (writer_settings_.StrictXML() && !text::IsValidEntityName(entity_name)) {
    ThrowInvalid("\"%s\" is not a valid entity.", entity_name);
  }
  Write(u"&");
  Write(entity_name);
  Write(u";");
}

void XMLWriter::RawText(std::u16string_view text) { Write(text); }

void XMLWriter::RawChar(char16_t c) {
  writer_.WriteChar(c);
  written_ = true;
}

// ---------------------------------------------------------------------------------------
// Element record

void XMLWriterElement::RequireOwner() const {
  if (owner_ == nullptr) throw XmlWriterException(kMsgElementClosed);
}

void XMLWriterElement::EnsureHeaderFinished() {
  RequireOwner();
  if (!open_element_finished_) {
    owner_->FinishOpenElement(element_name_);
    open_element_finished_ = true;
  }
}

void XMLWriterElement::Attribute(std::u16string_view attr_name, std::u16string_view attr_value) {
  RequireOwner();
  if (open_element_finished_) {
    throw text::XMLDOMException(
        platform::Format(kMsgAttributeAfterHeader, platform::Utf16ToUtf8(attr_name),
                         platform::Utf16ToUtf8(attr_value), platform::Utf16ToUtf8(element_name_)));
  }
  owner_->Attribute(attr_name, attr_value);
}

void XMLWriterElement::CData(std::u16string_view text) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->CData(text, true);
}

void XMLWriterElement::Comment(std::u16string_view text) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->Comment(text);
}

void XMLWriterElement::ProcessingInstruction(std::u16string_view target,
                                             std::u16string_view content) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->ProcessingInstruction(target, content);
}

void XMLWriterElement::Text(std::u16string_view text, bool indent) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->Text(text, indent);
}

void XMLWriterElement::OpenElementR(std::u16string_view element_name, XMLWriterElement& out_element,
                                    XMLWriterElementMode mode) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->OpenElementR(element_name, out_element, mode);
}

XMLWriterElement XMLWriterElement::OpenElementR(std::u16string_view element_name,
                                                XMLWriterElementMode mode) {
  XMLWriterElement element;
  OpenElementR(element_name, element, mode);
  return element;
}

void XMLWriterElement::CloseElement(bool indent) {
  // An element written complete ("/>") or closed before has nothing left to close.
  if (owner_ == nullptr) return;
  if (children_written_ || open_element_finished_) {
    owner_->CloseElement(element_name_, indent);
  } else {
    owner_->FinishOpenElementClose(element_name_);
  }
  owner_ = nullptr;
  element_name_.clear();
}

}  // namespace tolvane::xml
