// The XML writer of the tokenizer family: declaration, elements, attributes, text, CDATA,
// comments, processing instructions, document type declarations and entity references,
// escaped, optionally indented and (in strict mode) validated, through a text writer.
// XMLWriterElement tracks one open element and closes it in the right form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_writer.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

TOLVANE_EXCEPTION(XmlWriterException, platform::Exception);
TOLVANE_EXCEPTION(XmlWriterInvalidString, XmlWriterException);

class XMLWriterSettings {
 public:
  XMLWriterSettings() = default;
  XMLWriterSettings(const XMLWriterSettings&) = delete;
  XMLWriterSettings& operator=(const XMLWriterSettings&) = delete;

  bool WriteBOM() const { return write_bom_; }
  void SetWriteBOM(bool value) {
    write_bom_ = value;
    if (on_set_write_bom_) on_set_write_bom_();
  }
  text::XMLLineBreak LineBreak() const { return line_break_; }
  void SetLineBreak(text::XMLLineBreak value) { line_break_ = value; }
  bool UseGreaterThanEntity() const { return use_greater_than_entity_; }
  void SetUseGreaterThanEntity(bool value) { use_greater_than_entity_ = value; }
  bool StrictXML() const { return strict_xml_; }
  void SetStrictXML(bool value) { strict_xml_ = value; }
  text::XMLIndentType IndentType() const { return indent_type_; }
  void SetIndentType(text::XMLIndentType value) { indent_type_ = value; }
  const std::u16string& IndentString() const { return indent_string_; }
  void SetIndentString(std::u16string value) { indent_string_ = std::move(value); }
  void SetOnSetWriteBOM(std::function<void()> handler) { on_set_write_bom_ = std::move(handler); }

  // Copies every option; WriteBOM goes through its setter, so this object's notification fires.
  void Assign(const XMLWriterSettings& source);

 private:
  std::u16string indent_string_ = u"  ";
  text::XMLIndentType indent_type_ = text::XMLIndentType::kNone;
  text::XMLLineBreak line_break_ = text::XMLLineBreak::kCRLF;
  bool use_greater_than_entity_ = true;
  bool strict_xml_ = true;
  bool write_bom_ = true;
  std::function<void()> on_set_write_bom_;
};

enum class XMLWriterElementMode { kOpenOnly, kFinish, kFinishClose };

class XMLWriter;

// One open element. The start tag is finished with ">" before the first child; CloseElement
// writes an empty-element tag when nothing went inside and the start tag is still open.
class XMLWriterElement {
 public:
  XMLWriterElement() = default;

  void Attribute(std::u16string_view attr_name, std::u16string_view attr_value);
  void CData(std::u16string_view text);
  void Comment(std::u16string_view text);
  void ProcessingInstruction(std::u16string_view target, std::u16string_view content);
  void Text(std::u16string_view text, bool indent = false);
  void OpenElementR(std::u16string_view element_name, XMLWriterElement& out_element,
                    XMLWriterElementMode mode = XMLWriterElementMode::kOpenOnly);
  XMLWriterElement OpenElementR(std::u16string_view element_name,
                                XMLWriterElementMode mode = XMLWriterElementMode::kOpenOnly);
  void CloseElement(bool indent = true);

  XMLWriter* Owner() const { return owner_; }
  const std::u16string& ElementName() const { return element_name_; }

 private:
  friend class XMLWriter;
  // Writing through a record whose element is complete or closed fails with
  // XmlWriterException; closing it again does nothing.
  void RequireOwner() const;
  void EnsureHeaderFinished();

  XMLWriter* owner_ = nullptr;
  std::u16string element_name_;
  bool open_element_finished_ = false;
  bool children_written_ = false;
};

class XMLWriter {
 public:
  XMLWriter();
  explicit XMLWriter(platform::Stream& stream);
  virtual ~XMLWriter();
  XMLWriter(const XMLWriter&) = delete;
  XMLWriter& operator=(const XMLWriter&) = delete;

  void InitStream(platform::Stream& stream);
  void InitFile(const std::string& file_name);
  void ReleaseDocument();

  text::Encoding* Encoding() const { return writer_.Encoding(); }
  // Owns the object when the handle did (see text::EncodingHandle).
  void SetEncoding(text::EncodingHandle encoding) { writer_.SetEncoding(std::move(encoding)); }
  bool OwnsEncoding() const { return writer_.OwnsEncoding(); }
  int32_t DefaultIndentLevel() const { return default_indent_level_; }
  // Fails once something has been written in the current document.
  void SetDefaultIndentLevel(int32_t value);
  XMLWriterSettings& WriterSettings() { return writer_settings_; }
  int32_t IndentLevel() const { return indent_level_; }

  void XMLDeclaration(bool encoding_attribute = true, std::u16string_view version = u"1.0",
                      std::u16string_view stand_alone = u"");
  void OpenXMLDeclaration();
  void FinishOpenXMLDeclaration();
  void OpenElement(std::u16string_view element_name,
                   XMLWriterElementMode mode = XMLWriterElementMode::kOpenOnly);
  void OpenElementR(std::u16string_view element_name, XMLWriterElement& out_element,
                    XMLWriterElementMode mode = XMLWriterElementMode::kOpenOnly);
  XMLWriterElement OpenElementR(std::u16string_view element_name,
                                XMLWriterElementMode mode = XMLWriterElementMode::kOpenOnly);
  void FinishOpenElement(std::u16string_view element_name = u"");
  void FinishOpenElementClose(std::u16string_view element_name = u"");
  void CloseElement(std::u16string_view element_name, bool indent = true);
  void Attribute(std::u16string_view attr_name, std::u16string_view attr_value);
  void Text(std::u16string_view text, bool indent = false);
  void Text(std::u16string_view text, char16_t quote_char);
  void CData(std::u16string_view text, bool indent = true);
  void Comment(std::u16string_view text);
  void ProcessingInstruction(std::u16string_view target, std::u16string_view content);
  void DocType(std::u16string_view doc_type_raw_text);
  void EntityReference(std::u16string_view entity_name);
  void RawText(std::u16string_view text);
  void RawChar(char16_t c);

 protected:
  virtual void ResetDocumentState();

 private:
  void WriteIndent();
  void Write(std::u16string_view text) {
    writer_.WriteString(text);
    written_ = true;
    text_tail_ = 0;
  }
  // Text and quoted values (quote_char not 0): escaped, and characters that the encoding
  // cannot hold written as hexadecimal references.
  void WriteEscaped(std::u16string_view text, char16_t quote_char);
  // Whether the ">" at text[i] ends "]]>", counting the "]" that the text before ended with.
  static bool ClosesCDataEnd(std::u16string_view text, size_t i, uint8_t brackets_before);
  // text_tail_ after text written in a row with text that ended as tail_before says.
  static uint8_t TextTail(std::u16string_view text, uint8_t tail_before);
  // Throws XmlWriterInvalidString naming the first character of text that the encoding
  // cannot hold; for the constructs where no reference can stand in for it.
  void RequireRepresentable(std::u16string_view text);
  bool IsRepresentable(char32_t code_point);
  void WriteHexReference(char32_t code_point);
  static char32_t CodePointAt(std::u16string_view text, size_t i, size_t& out_units);

  text::TextWriter writer_;
  XMLWriterSettings writer_settings_;
  int32_t default_indent_level_ = 0;
  bool written_ = false;
  // How the text written last ends, so that Text calls in a row write what one call with
  // their text joined writes: the "]" (up to two) before a ">" that would close "]]>", and
  // a CR whose LF must not make a second line break. Anything else written clears it.
  static constexpr uint8_t kTailBracketMask = 3;
  static constexpr uint8_t kTailCR = 4;
  uint8_t text_tail_ = 0;
  int32_t indent_level_ = 0;
  // What the current encoding can hold, per BMP code unit: 0 not asked yet, 1 yes, 2 no.
  std::vector<uint8_t> representable_;
  const text::Encoding* representable_encoding_ = nullptr;
  uint32_t representable_code_page_ = 0;
};

}  // namespace tolvane::xml
