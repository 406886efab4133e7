// What one XML tokenizer is configured with: the reader settings, the entity table (the five
// predefined entities plus whatever a DTD declares), the DTD reader that fills that table,
// the two kinds of parse error, and the reference and line-break routines that the DTD
// reader and the tokenizer share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "platform/stream.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/hashed_strings.h"
#include "tokenizer/text/text_reader.h"
#include "tokenizer/text/xml_chars.h"

namespace TOLVANE_NAMESPACE::xml {

using text::TextReaderException;
TOLVANE_TEXT_READER_EXCEPTION(XMLReaderInvalidCharacter, TextReaderException, 5);
TOLVANE_TEXT_READER_EXCEPTION(XMLReaderInvalidStructure, TextReaderException, 3);

// Every character or syntax error of the tokenizer and the DTD reader.
class XMLParseErrorInvalidCharacter : public text::TextParseErrorOf<XMLReaderInvalidCharacter> {
 public:
  using TextParseErrorOf::TextParseErrorOf;
};

// Bytes that do not decode in the document's encoding (ill-formed UTF-8), reported by strict
// reading at their position; the message names the bytes in hex and the encoding.
class XMLParseErrorInvalidByteSequence
    : public text::TextParseErrorOf<XMLReaderInvalidCharacter> {
 public:
  using TextParseErrorOf::TextParseErrorOf;
};
std::shared_ptr<text::TextParseError> MakeInvalidByteSequenceError(text::TextReader& reader,
                                                                   std::string reason);

// The nesting errors of the tokenizer: too many end tags, elements left open, wrong end tag.
class XMLParseErrorInvalidStructure : public text::TextParseErrorOf<XMLReaderInvalidStructure> {
 public:
  using TextParseErrorOf::TextParseErrorOf;
};

// The replacement texts that entity declarations and references produce are bounded, so that
// a document of nested entities ("billion laughs") fails fast instead of filling memory. The
// budget is this many code units or a hundred times the input read so far, whichever is
// larger.
inline constexpr int64_t kEntityExpansionMinBudget = 8 * 1024 * 1024;  // 16 MiB of UTF-16
inline constexpr int64_t kEntityExpansionInputFactor = 100;
int64_t EntityExpansionBudget(const text::TextReader& reader);

class XMLReaderEntityList {
 public:
  XMLReaderEntityList();

  // Empties the table and adds quot, amp, apos, lt and gt, at indexes 0 to 4.
  void Clear();
  void AddOrReplace(std::u16string_view entity_name, std::u16string_view entity_value);
  bool Find(std::u16string_view entity_name, std::u16string& out_entity_value) const;
  // The value of a declared entity without copying it, or nullptr.
  const std::u16string* FindValue(std::u16string_view entity_name) const;
  int32_t IndexOf(std::u16string_view entity_name) const;

  const std::u16string& GetName(int32_t index) const;
  const std::u16string& GetValue(int32_t index) const;
  void SetValue(int32_t index, std::u16string_view value);
  text::HashedStringPair GetItem(int32_t index) const;
  const std::u16string& EntityNames(int32_t index) const { return GetName(index); }
  const std::u16string& EntityValues(int32_t index) const { return GetValue(index); }
  text::HashedStringPair Items(int32_t index) const { return GetItem(index); }
  int32_t Count() const;
  // Whether names chosen to collide moved the table to the keyed hash.
  bool UsesKeyedHash() const { return list_.Keys().UsesKeyedHash(); }
  // The value of predefined entity index (0 quot, 1 amp, 2 apos, 3 lt, 4 gt) when it is one
  // code unit other than U+0000, else 0: the tokenizer's hot path reads it without a lookup.
  char16_t PredefinedUnit(int index) const { return predefined_units_[index]; }

  void Assign(const XMLReaderEntityList& source);

 private:
  // Kept up by every change of the table.
  void UpdatePredefinedUnits();

  text::HashedStringDictionary list_;
  char16_t predefined_units_[5] = {};
};

class XMLReaderSettings {
 public:
  XMLReaderSettings();
  XMLReaderSettings(const XMLReaderSettings&) = delete;
  XMLReaderSettings& operator=(const XMLReaderSettings&) = delete;

  text::XMLBreakReading BreakReading() const { return break_reading_; }
  void SetBreakReading(text::XMLBreakReading value) { break_reading_ = value; }
  text::XMLLineBreak LineBreak() const { return line_break_; }
  void SetLineBreak(text::XMLLineBreak value) { line_break_ = value; }
  bool StrictXML() const { return strict_xml_; }
  void SetStrictXML(bool value) { strict_xml_ = value; }
  XMLReaderEntityList& EntityList() { return entity_list_; }
  const XMLReaderEntityList& EntityList() const { return entity_list_; }
  bool RecognizeXMLDeclaration() const { return recognize_xml_declaration_; }
  void SetRecognizeXMLDeclaration(bool value) { recognize_xml_declaration_ = value; }
  bool ExpandEntities() const { return expand_entities_; }
  void SetExpandEntities(bool value) { expand_entities_ = value; }
  text::TextReaderErrorHandling ErrorHandling() const { return error_handling_; }
  void SetErrorHandling(text::TextReaderErrorHandling value) { error_handling_ = value; }
  // The full well-formedness check of XML 1.0 (fifth edition) on top of the strict mode:
  // the document's structure, the internal subset read whole, entity replacement text
  // parsed as content, attribute values normalised and defaults added. Off by default; it
  // only acts together with StrictXML.
  bool WellFormed() const { return well_formed_; }
  void SetWellFormed(bool value) { well_formed_ = value; }

  // Copies the options and then the entity table.
  void Assign(const XMLReaderSettings& source);

  // Each of these reads DTD text (see LoadDTD) and returns true when no parse error was
  // recorded. A byte-order mark decides the encoding, otherwise the default one.
  bool LoadDTDFromStream(platform::Stream& stream, text::Encoding* default_encoding);
  bool LoadDTDFromFile(const std::string& file_name, text::Encoding* default_encoding);
  bool LoadDTDFromString(std::u16string_view dtd);
  bool LoadDTDFromString_UTF8(std::string_view dtd);
  bool LoadFromBuffer(const void* buffer, int64_t buffer_length, text::Encoding* default_encoding);
  bool LoadFromBuffer(const text::ByteArray& buffer, text::Encoding* default_encoding);

  // The DTD reader: resets the entity table to the predefined entities and records every
  // general entity declaration it finds. Inside an internal subset (inside set) it stops
  // after the first "]" outside quotes. Nothing else of the DTD is interpreted.
  void LoadDTD(text::TextReader& reader, bool inside);

 private:
  void ReadEntityDeclaration(text::TextReader& reader, text::TextBuffer& value_buffer,
                             text::TextBuffer& reference_buffer, int64_t& expanded);

  text::XMLBreakReading break_reading_ = text::XMLBreakReading::kAfterDocumentElement;
  text::XMLLineBreak line_break_ = text::XMLLineBreak::kCRLF;
  bool strict_xml_ = true;
  XMLReaderEntityList entity_list_;
  bool recognize_xml_declaration_ = true;
  bool expand_entities_ = true;
  bool well_formed_ = false;
  text::TextReaderErrorHandling error_handling_ = text::TextReaderErrorHandling::kRaiseAndEat;
};

// Reads one entity or character reference; called right after the "&". On success (true)
// out_value is the replacement text. Either way out_name is the reference as written between
// "&" and ";" and out_raw_text is "&" and every character consumed.
bool ProcessEntity(const XMLReaderSettings& settings, text::TextReader& reader,
                   text::TextBuffer& work_buffer, std::u16string& out_value,
                   std::u16string& out_name, std::u16string& out_raw_text);

// Clear (without shrinking) for the hot paths: an empty buffer is left alone, which spares
// the call for the many tokens that never touch their buffer.
inline void EmptyBuffer(text::TextBuffer& buffer) {
  if (buffer.UsedLength() != 0) buffer.Clear(false);
}

// ProcessEntity without building strings, for the tokenizer's hot path. The views are valid
// until the reader moves on or the entity table changes: name (the characters between the
// prefix and the ";") views the decoded block or the work buffer, value the entity table or
// the result's own code units.
struct ReferenceResult {
  std::u16string_view prefix;  // "", "#" or "#x"
  std::u16string_view name;
  std::u16string_view value;
  bool semicolon = false;  // the ";" was consumed
  char16_t units[2] = {};
  ReferenceResult() = default;
  ReferenceResult(const ReferenceResult&) = delete;
  ReferenceResult& operator=(const ReferenceResult&) = delete;
};
bool ReadReference(const XMLReaderSettings& settings, text::TextReader& reader,
                   text::TextBuffer& work_buffer, ReferenceResult& out);
// The references that make up nearly all of those in real documents, read from rest (the
// decoded block after the "&") in one step: one of the five predefined entities whose table
// value is one code unit, or a character reference of a few digits naming a character
// outside the surrogates and the controls but TAB, LF and CR. Returns how many code units
// the reference takes, its ";" included, with its value in out_unit; 0 when it is none of
// these or does not end in rest, and ReadReference has to decide. Where it returns a
// length, ReadReference would consume the same units and give the same value.
inline size_t ReadShortReference(const XMLReaderSettings& settings, std::u16string_view rest,
                                 char16_t& out_unit) {
  const size_t n = rest.size();
  if (n < 3) return 0;
  if (rest[0] == u'#') {
    uint32_t number = 0;
    size_t i = 1;
    if (rest[1] == u'x') {
      for (i = 2; i < n && i < 8; ++i) {
        const char16_t d = rest[i];
        if (d >= u'0' && d <= u'9') {
          number = number * 16 + (d - u'0');
        } else if ((d | 0x20) >= u'a' && (d | 0x20) <= u'f') {
          number = number * 16 + ((d | 0x20) - u'a' + 10);
        } else {
          break;
        }
      }
      if (i == 2) return 0;
    } else {
      for (; i < n && i < 8 && rest[i] >= u'0' && rest[i] <= u'9'; ++i) {
        number = number * 10 + (rest[i] - u'0');
      }
      if (i == 1) return 0;
    }
    if (i == n || rest[i] != u';') return 0;
    const bool plain = (number >= 0x20 && number <= 0xD7FF) || (number >= 0xE000 && number <= 0xFFFD);
    if (!plain && number != 9 && number != 10 && number != 13) return 0;
    out_unit = static_cast<char16_t>(number);
    return i + 1;
  }
  size_t length = 0;
  int index = 0;
  if (rest[1] == u't' && rest[2] == u';' && (rest[0] == u'l' || rest[0] == u'g')) {
    length = 2;
    index = rest[0] == u'l' ? 3 : 4;
  } else if (n >= 4 && rest[0] == u'a' && rest[1] == u'm' && rest[2] == u'p' && rest[3] == u';') {
    length = 3;
    index = 1;
  } else if (n >= 5 && rest[4] == u';' && rest[0] == u'q' && rest[1] == u'u' &&
             rest[2] == u'o' && rest[3] == u't') {
    length = 4;
    index = 0;
  } else if (n >= 5 && rest[4] == u';' && rest[0] == u'a' && rest[1] == u'p' &&
             rest[2] == u'o' && rest[3] == u's') {
    length = 4;
    index = 2;
  } else {
    return 0;
  }
  const char16_t unit = settings.EntityList().PredefinedUnit(index);
  if (unit == 0) return 0;
  out_unit = unit;
  return length + 1;
}
// Appends the reference as written between "&" and ";", or "&" and everything consumed.
void AppendReferenceName(const ReferenceResult& result, std::u16string& out);
void AppendReferenceRawText(const ReferenceResult& result, std::u16string& out);

// Appends the line break that the settings ask for; c is the CR or LF just read.
void ProcessLineBreak(char16_t c, const XMLReaderSettings& settings, text::TextReader& reader,
                      text::TextBuffer& buffer);

}  // namespace tolvane::xml
