/*
 * Turns XML constructs into escaped UTF-16 text and passes it to a text writer, which holds the
 * encoding and the output target. Output goes through Write or RawChar, which also mark the
 * document as started and forget how the last text ended. InitStream or InitFile starts a
 * document; opening and closing calls must then balance, since the writer keeps an indent level
 * but no stack of names. An element record holds a plain pointer to its writer, forwards content
 * to it and chooses the closing form, so the writer must outlive the record.
 */
#include "tokenizer/reader/xml_writer.h"

#include <algorithm>
#include <cstdio>

#include "platform/code_pages.h"
#include "platform/format.h"

namespace TOLVANE_NAMESPACE::xml {

namespace {

constexpr const char* kMsgIndentLevel =
    "You can't set the IndentLevel after something has been already written to the document.";
constexpr const char* kMsgElementClosed =
    "The element has been closed: nothing more can be written through it.";
constexpr const char* kMsgAttributeAfterHeader =
    "You can't add an attribute %s=\"%s\" when the element header (\"%s\") has been finished.";

// The format must hold exactly one %s, which receives the offending text as UTF-8.
[[noreturn]] void ThrowInvalid(const char* format, std::u16string_view text) {
  throw XmlWriterInvalidString(
      platform::Format(format, platform::MessageText(platform::Utf16ToUtf8(text))));
}

}  // namespace

void XMLWriterSettings::Assign(const XMLWriterSettings& source) {
  // Self-assignment returns before the setter below, so no BOM notification fires.
  if (&source == this) return;
  indent_string_ = source.indent_string_;
  indent_type_ = source.indent_type_;
  line_break_ = source.line_break_;
  use_greater_than_entity_ = source.use_greater_than_entity_;
  strict_xml_ = source.strict_xml_;
  // Comes last, so the handler runs when the other options have already been copied.
  SetWriteBOM(source.write_bom_);
}

// ---------------------------------------------------------------------------------------
// Writer

XMLWriter::XMLWriter() : writer_(8192) {
  writer_.SetEncoding(text::Encoding::UTF8());
  writer_settings_.SetWriteBOM(true);
  // The handler is not registered yet, so the setter above does not reach the writer and its flag
  // is set here directly.
  writer_.SetWriteBOM(true);
  // From here on the settings drive the writer's BOM flag. Capturing this is sound because an
  // XMLWriter can be neither copied nor moved.
  writer_settings_.SetOnSetWriteBOM([this] { writer_.SetWriteBOM(writer_settings_.WriteBOM()); });
}

// Delegating first matters: InitStream reads the BOM flag that the default constructor sets.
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

// Document state is not reset here. After output has been written, SetDefaultIndentLevel keeps
// failing until the next InitStream or InitFile.
void XMLWriter::ReleaseDocument() { writer_.ReleaseDocument(); }

// The table of representable characters stays, as it belongs to the encoding and not to the
// document. When the stream constructor gets here, this version runs even for a derived class,
// because virtual calls during construction do not reach overrides.
void XMLWriter::ResetDocumentState() {
  written_ = false;
  text_tail_ = 0;
  indent_level_ = default_indent_level_;
}

void XMLWriter::SetDefaultIndentLevel(int32_t value) {
  if (written_) throw XmlWriterException(kMsgIndentLevel);
  default_indent_level_ = value;
  // The current level moves too, so the value applies to the present document and not only to the
  // next one.
  indent_level_ = value;
}

// The break goes before a construct, not after it, so a document neither starts nor ends with one
// from here. At level 2 with an indent string of two spaces, a later construct gets a break and
// four spaces. Types other than kNone and kIndent get the break alone.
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
  // Names the encoding in force now, so SetEncoding has to come before the declaration.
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
  // Both name checks come before the first Write, so a rejected name leaves no partial tag and no
  // changed indent level.
  RequireRepresentable(element_name);
  WriteIndent();
  Write(u"<");
  Write(element_name);
  switch (mode) {
    case XMLWriterElementMode::kOpenOnly:
      // The level rises although the tag still lacks its ">", so FinishOpenElementClose and
      // CloseElement can both lower it by one.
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
  // Runs before the record is touched: if the name is rejected, out_element keeps its former
  // state.
  OpenElement(element_name, mode);
  if (mode == XMLWriterElementMode::kFinishClose) {
    out_element.owner_ = nullptr;
    return;
  }
  out_element.owner_ = this;
  // The name is copied because the end tag needs it after the caller's view may be gone.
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

// The name is ignored; the level was already raised by OpenElement.
void XMLWriter::FinishOpenElement(std::u16string_view) { Write(u">"); }

void XMLWriter::FinishOpenElementClose(std::u16string_view) {
  --indent_level_;
  Write(u"/>");
}

void XMLWriter::CloseElement(std::u16string_view element_name, bool indent) {
  // Lowered before indenting, so the end tag lines up with its start tag: opened at level 1, the
  // content stands at 2 and the end tag at 1 again.
  --indent_level_;
  RequireRepresentable(element_name);
  if (indent) WriteIndent();
  Write(u"</");
  Write(element_name);
  Write(u">");
}

// Does not check that a start tag is open; XMLWriterElement does that for its own calls.
void XMLWriter::Attribute(std::u16string_view attr_name, std::u16string_view attr_value) {
  if (writer_settings_.StrictXML() && !text::IsValidXmlName(attr_name)) {
    ThrowInvalid("\"%s\" is not a valid attribute name.", attr_name);
  }
  RequireRepresentable(attr_name);
  Write(u" ");
  Write(attr_name);
  Write(u"=\"");
  WriteEscaped(attr_value, u'"');
  Write(u"\"");
}

void XMLWriter::Text(std::u16string_view text, bool indent) {
  // Written indentation clears the remembered ending, so a "]]" or CR before it no longer counts
  // for this text.
  if (indent) WriteIndent();
  WriteEscaped(text, 0);
}

void XMLWriter::Text(std::u16string_view text, char16_t quote_char) {
  WriteEscaped(text, quote_char);
}

// run_start marks the first unit not yet written. In the switch, "continue" leaves a character in
// the current run, while "break" leads to the flush and replacement at the bottom. For "a<b" this
// writes "a", "&lt;" and, after the loop, "b".
void XMLWriter::WriteEscaped(std::u16string_view text, char16_t quote_char) {
  const bool strict = writer_settings_.StrictXML();
  if (strict && !text::IsAllXmlChars(text)) ThrowInvalid("\"%s\" is not a valid text.", text);
  const text::XMLLineBreak line_break = writer_settings_.LineBreak();
  const bool convert_breaks = line_break != text::XMLLineBreak::kDoNotProcess;
  const std::u16string_view break_text = text::XmlLineBreakText(line_break);
  const bool gt_entity = writer_settings_.UseGreaterThanEntity();
  // A quoted value is normalised by every XML reader: a raw TAB, LF or CR in it comes back
  // as a space. Written as references they come back as they were.
  const bool value = quote_char != 0;
  // Where the text before this call left off; a quoted value starts afresh.
  const uint8_t tail = value ? 0 : text_tail_;
  // Only an encoding that cannot hold every character needs each one looked at.
  const bool check_encoding = !writer_.Encoding()->EncodesAllCharacters();
  // Unchanged code units are written in runs; only what needs replacing stops a run.
  size_t run_start = 0;
  auto flush = [&](size_t end) {
    if (end > run_start) Write(text.substr(run_start, end - run_start));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    std::u16string_view replacement;
    switch (c) {
      case u'\t':
        if (!value) continue;
        replacement = u"&#9;";
        break;
      case u'\n':
        if (value) {
          replacement = u"&#10;";
          break;
        }
        if (!convert_breaks) continue;
        // The CR has already produced the break, so the LF of a CR LF pair is dropped. At index 0
        // the saved tail tells whether the previous text ended in that CR.
        if (i > 0 ? text[i - 1] == u'\r' : (tail & kTailCR) != 0) {
          flush(i);
          run_start = i + 1;
          continue;
        }
        replacement = break_text;
        break;
      case u'\r':
        // Kept line breaks keep their CR only as a reference: a reader turns a raw CR LF
        // into LF.
        if (value || !convert_breaks) {
          replacement = u"&#13;";
          break;
        }
        replacement = break_text;
        break;
      case u'\'':
        // A quote needs escaping only inside a value delimited by the same quote.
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
        // "]]>" cannot stand in text, so its ">" is written as a reference even when ">"
        // is otherwise kept raw, also when the "]" came with the text before.
        if (!gt_entity && (value || !ClosesCDataEnd(text, i, tail & kTailBracketMask))) {
          continue;
        }
        // With gt_entity off, "a>b" stays as it is, but "]]>" in text becomes "]]&gt;".
        replacement = u"&gt;";
        break;
      default: {
        if (c < 0x80 || !check_encoding) continue;
        size_t units = 1;
        const char32_t code_point = CodePointAt(text, i, units);
        if (IsRepresentable(code_point)) {
          // Steps over the second half of a surrogate pair; the loop's own increment does the
          // rest.
          i += units - 1;
          continue;
        }
        // What the encoding cannot hold goes out as a reference, which every reader
        // turns back into the character.
        flush(i);
        WriteHexReference(code_point);
        i += units - 1;
        // i now stands on the character's last unit, so the next run starts after the whole
        // surrogate pair.
        run_start = i + 1;
        continue;
      }
    }
    flush(i);
    Write(replacement);
    run_start = i + 1;
  }
  flush(text.size());
  // Set last, because each Write clears text_tail_; tail still holds the ending from before this
  // call.
  text_tail_ = value ? 0 : TextTail(text, tail);
}

// brackets_before matters only for the first two positions. If the text before ended in "]" and
// this one is "]>", then i is 1 and the two brackets together make it true.
bool XMLWriter::ClosesCDataEnd(std::u16string_view text, size_t i, uint8_t brackets_before) {
  if (i >= 2) return text[i - 1] == u']' && text[i - 2] == u']';
  if (i == 1) return text[0] == u']' && brackets_before >= 1;
  return brackets_before >= 2;
}

uint8_t XMLWriter::TextTail(std::u16string_view text, uint8_t tail_before) {
  // Empty text does not interrupt a row, so the earlier ending stands.
  if (text.empty()) return tail_before;
  if (text.back() == u'\r') return kTailCR;
  uint8_t brackets = 0;
  while (brackets < 2 && brackets < text.size() && text[text.size() - 1 - brackets] == u']') {
    ++brackets;
  }
  if (brackets == text.size()) {
    // Text made only of brackets adds to those before it: "]" after a tail of 1 gives 2. The cap
    // keeps the count within its mask and clear of the CR bit.
    brackets = static_cast<uint8_t>(std::min(2, brackets + (tail_before & kTailBracketMask)));
  }
  return brackets;
}

// Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired half
// comes back as it is, with one unit.
char32_t XMLWriter::CodePointAt(std::u16string_view text, size_t i, size_t& out_units) {
  const char16_t c = text[i];
  out_units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    out_units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return c;
}

bool XMLWriter::IsRepresentable(char32_t code_point) {
  text::Encoding* encoding = writer_.Encoding();
  // A lone surrogate half is no character: no encoding holds it and no reference names it,
  // so it goes to the encoding as it always did.
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return true;
  // The table has no room for code points above the BMP, so these are asked about each time.
  if (code_point > 0xFFFF) return encoding->CanEncode(code_point);
  // One converter call per distinct character and encoding, not per occurrence.
  if (representable_encoding_ != encoding ||
      representable_code_page_ != encoding->CodePage()) {
    // A changed encoding makes all cached answers stale. The table is first allocated here, so a
    // writer whose encodings hold every character never pays for it.
    representable_.assign(0x10000, 0);
    representable_encoding_ = encoding;
    representable_code_page_ = encoding->CodePage();
  }
  uint8_t& known = representable_[code_point];
  if (known == 0) known = encoding->CanEncode(code_point) ? 1 : 2;
  return known == 1;
}

// Skips leading zeros from the highest of six hex digits but keeps at least one. 0x20AC starts at
// shift 12 and gives "&#x20AC;". The longest form takes ten units, which fits the buffer.
void XMLWriter::WriteHexReference(char32_t code_point) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t buffer[12];
  size_t n = 0;
  buffer[n++] = u'&';
  buffer[n++] = u'#';
  buffer[n++] = u'x';
  int shift = 20;
  while (shift > 0 && ((code_point >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) buffer[n++] = kDigits[(code_point >> shift) & 0xF];
  buffer[n++] = u';';
  Write(std::u16string_view(buffer, n));
}

// Callers run this before their first Write, so a failure leaves nothing of the construct in the
// output. It applies with strict mode off as well.
void XMLWriter::RequireRepresentable(std::u16string_view text) {
  if (writer_.Encoding()->EncodesAllCharacters()) return;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) continue;
    size_t units = 1;
    const char32_t code_point = CodePointAt(text, i, units);
    if (!IsRepresentable(code_point)) {
      // Names, comments, processing instructions and CDATA sections have no references:
      // writing a stand-in would change the document without a word.
      char digits[16];
      std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(code_point));
      throw XmlWriterInvalidString(platform::Format(
          text::messages::kCharacterNotInEncoding, digits,
          platform::Utf16ToUtf8(text::Encoding::EncodingAlias(writer_.Encoding())),
          platform::Utf16ToUtf8(text)));
    }
    i += units - 1;
  }
}

void XMLWriter::CData(std::u16string_view text, bool indent) {
  // Strict output must load again: the characters XML allows are checked as in text.
  if (writer_settings_.StrictXML() &&
      (!text::IsValidCDataText(text) || !text::IsAllXmlChars(text))) {
    ThrowInvalid("\"%s\" is not a valid CData text.", text);
  }
  RequireRepresentable(text);
  // The indentation stands outside the section, so it does not become part of the CDATA content.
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
  RequireRepresentable(text);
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
  RequireRepresentable(target);
  RequireRepresentable(content);
  WriteIndent();
  Write(u"<?");
  Write(target);
  // The space only separates: "a" and "b" give "<?a b?>", while "a" with empty content gives
  // "<?a?>".
  if (!target.empty() && !content.empty()) Write(u" ");
  Write(content);
  Write(u"?>");
}

// The text goes out verbatim, without a strict-mode check, so the caller supplies all that follows
// the keyword: "html" gives "<!DOCTYPE html>".
void XMLWriter::DocType(std::u16string_view doc_type_raw_text) {
  RequireRepresentable(doc_type_raw_text);
  WriteIndent();
  Write(u"<!DOCTYPE ");
  Write(doc_type_raw_text);
  Write(u">");
}

void XMLWriter::EntityReference(std::u16string_view entity_name) {
  if (writer_settings_.StrictXML() && !text::IsValidEntityName(entity_name)) {
    ThrowInvalid("\"%s\" is not a valid entity.", entity_name);
  }
  RequireRepresentable(entity_name);
  // No indentation is written, because whitespace here would become part of the surrounding text.
  Write(u"&");
  Write(entity_name);
  Write(u";");
}

// Skips escaping, strict checks and the encoding check, and leaves the indent level alone; the
// caller must pass finished markup.
void XMLWriter::RawText(std::u16string_view text) { Write(text); }

void XMLWriter::RawChar(char16_t c) {
  writer_.WriteChar(c);
  // This path does not use Write, so it repeats the bookkeeping: the next indented construct needs
  // its line break, and a text row ends here.
  written_ = true;
  text_tail_ = 0;
}

// ---------------------------------------------------------------------------------------
// Element record

void XMLWriterElement::RequireOwner() const {
  // A default-constructed record has no owner either and is refused in the same way.
  if (owner_ == nullptr) throw XmlWriterException(kMsgElementClosed);
}

// Each content method calls this first. It writes the ">" just once and, by checking the owner,
// lets the caller use owner_ directly.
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
    // Note the type: a late attribute raises XMLDOMException, a record without an owner
    // XmlWriterException.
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

// Even empty text finishes the start tag, so without indentation the element ends up as "<a></a>"
// and not "<a/>".
void XMLWriterElement::Text(std::u16string_view text, bool indent) {
  EnsureHeaderFinished();
  children_written_ = true;
  owner_->Text(text, indent);
}

// out_element is overwritten, so it must not be this record, whose own name and state would be
// lost. Neither record knows of the other: the caller closes the child before going on with the
// parent.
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
  // An element opened with kFinish already has its ">" and needs an end tag even without children.
  // One with attributes only ends in "/>", where indent has no effect.
  if (children_written_ || open_element_finished_) {
    owner_->CloseElement(element_name_, indent);
  } else {
    owner_->FinishOpenElementClose(element_name_);
  }
  // Only this record is marked closed. A copy made earlier still has its owner, so an element
  // should be closed through one record only.
  owner_ = nullptr;
  element_name_.clear();
}

}  // namespace tolvane::xml
