#include "tokenizer/reader/internal_subset.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ascii_case.h"
#include "tokenizer/reader/internal_subset_messages.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

namespace m = dtd_messages;
using platform::EqualsIgnoringAsciiCase;
using text::TextReader;

namespace {

inline bool IsSpace(char16_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }
inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

inline char32_t CombineSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

// Names may use the supplementary planes up to U+EFFFF, as start and as later characters.
inline bool IsSupplementaryNameChar(char32_t cp) { return cp >= 0x10000 && cp <= 0xEFFFF; }

bool IsPubidChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return true;
  if (c >= u'A' && c <= u'Z') return true;
  if (c >= u'0' && c <= u'9') return true;
  switch (c) {
    case 0x20: case 0xD: case 0xA:
    case u'-': case u'\'': case u'(': case u')': case u'+': case u',': case u'.':
    case u'/': case u':': case u'=': case u'?': case u';': case u'!': case u'*':
    case u'#': case u'@': case u'$': case u'_': case u'%':
      return true;
    default:
      return false;
  }
}

inline bool IsCharCodePoint(char32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp <= 0xD7FF) return true;
  if (cp < 0xE000) return false;
  if (cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

// The character a predefined entity stands for, or 0.
char16_t PredefinedEntity(std::u16string_view name) {
  if (name == u"lt") return u'<';
  if (name == u"gt") return u'>';
  if (name == u"amp") return u'&';
  if (name == u"apos") return u'\'';
  if (name == u"quot") return u'"';
  return 0;
}

}  // namespace

void AppendCodePoint(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

bool DecodeCharRef(std::u16string_view digits, bool hex, char32_t& out) {
  if (digits.empty()) return false;
  char32_t value = 0;
  for (char16_t d : digits) {
    int v;
    if (d >= u'0' && d <= u'9') {
      v = d - u'0';
    } else if (hex && d >= u'a' && d <= u'f') {
      v = d - u'a' + 10;
    } else if (hex && d >= u'A' && d <= u'F') {
      v = d - u'A' + 10;
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(v);
    if (value > 0x10FFFF) return false;
  }
  out = value;
  return IsCharCodePoint(value);
}

void CollapseAttributeSpaces(std::u16string& value) {
  size_t out = 0;
  bool pending_space = false;
  for (char16_t c : value) {
    if (c == u' ') {
      pending_space = out != 0;
      continue;
    }
    if (pending_space) value[out++] = u' ';
    pending_space = false;
    value[out++] = c;
  }
  value.resize(out);
}

// ---------------------------------------------------------------------------------------
// The parser: one pass over the subset, code unit by code unit, with the replacement texts of
// internal parameter entities stacked on top of the reader.

class InternalSubset::Parser {
 public:
  Parser(InternalSubset& subset, TextReader& reader) : subset_(subset), reader_(reader) {}

  bool Run();

 private:
  struct Frame {
    int32_t entity;  // index into parameter_entities_
    size_t pos;
  };

  // ----- the character source

  // The next code unit: a given-back one, else from the innermost replacement text, else
  // from the reader (kept in the raw text and checked for Char). False at the end of the
  // innermost replacement text or of the input (repeatedly, until the frame is left), and
  // after a parse error.
  bool Next(char16_t& c) {
    if (given_back_) {
      given_back_ = false;
      c = last_;
      return true;
    }
    if (!frames_.empty()) {
      Frame& frame = frames_.back();
      const std::u16string& text = subset_.parameter_entities_[frame.entity].replacement_text;
      if (frame.pos == text.size()) return false;
      c = last_ = text[frame.pos++];
      return true;
    }
    if (!reader_.ReadNextChar(c)) return false;
    subset_.text_.push_back(c);
    last_ = c;
    if (high_pending_) {
      high_pending_ = false;
      if (!IsLowSurrogate(c)) return FailInvalid(previous_high_);
      return true;
    }
    if (IsHighSurrogate(c)) {
      high_pending_ = true;
      previous_high_ = c;
      return true;
    }
    if (IsLowSurrogate(c) || text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
      return FailInvalid(c);
    }
    return true;
  }
  // The last code unit that Next delivered is delivered again.
  void Back() { given_back_ = true; }
  bool ReadingFromDocument() const { return frames_.empty(); }

  // ----- errors: each returns false so that callers can return it

  bool Failed() const { return reader_.ParseError() != nullptr; }
  template <typename... Args>
  bool Fail(const char* format, const Args&... args) {
    if (!Failed()) reader_.RaiseExceptionFmt<XMLParseErrorInvalidCharacter>(format, args...);
    return false;
  }
  bool FailInvalid(char16_t c) { return Fail(m::kCharacterIn, ShownCodeUnit(c), where_); }
  // Next gave false inside a construct: an error already made, a replacement text that ends
  // inside a declaration, or the end of the input.
  bool FailEnd() {
    if (Failed()) return false;
    if (!frames_.empty()) {
      return Fail(m::kPartialDeclaration,
                  subset_.parameter_entities_[frames_.back().entity].name);
    }
    return Fail(m::kSubsetNotClosed);
  }
  // c stands where the grammar does not allow it. A "%" there is a parameter-entity reference
  // inside a declaration, which the internal subset does not allow.
  bool Unexpected(char16_t c, const char* where) {
    if (c == u'%' && in_declaration_) return Fail(m::kReferenceInDeclaration);
    return Fail(m::kCharacterIn, ShownCodeUnit(c), where);
  }

  bool ExpansionWithinBudget(size_t added) {
    expanded_ += static_cast<int64_t>(added);
    if (expanded_ > EntityExpansionBudget(reader_)) return Fail(kMsgEntityExpansionLimit);
    return true;
  }
  // Before a reference of the document is expanded: what it would add in all must fit too,
  // so that nested entities fail at once instead of after the budget's worth of work.
  bool WholeExpansionWithinBudget(bool parameter, int32_t index) {
    if (expanded_ + ExpandedSize(parameter, index) > EntityExpansionBudget(reader_)) {
      return Fail(kMsgEntityExpansionLimit);
    }
    return true;
  }
  int64_t ExpandedSize(bool parameter, int32_t root);

  // ----- lexical pieces

  bool SkipSpace(size_t& count) {
    count = 0;
    char16_t c;
    for (;;) {
      if (!Next(c)) return FailEnd();
      if (!IsSpace(c)) break;
      ++count;
    }
    Back();
    return true;
  }
  bool SkipSpace() {
    size_t count;
    return SkipSpace(count);
  }
  bool RequireSpace(const char* where) {
    size_t count;
    if (!SkipSpace(count)) return false;
    if (count != 0) return true;
    char16_t c;
    Next(c);
    if (c == u'%') return Fail(m::kReferenceInDeclaration);
    return Fail(m::kWhiteSpaceRequired, ShownCodeUnit(c), where);
  }
  bool Expect(char16_t expected, const char* where) {
    char16_t c;
    if (!Next(c)) return FailEnd();
    if (c != expected) return Unexpected(c, where);
    return true;
  }
  bool CloseDeclaration(const char* where) {
    return SkipSpace() && Expect(u'>', where);
  }

  // Takes c (and the low surrogate after a high one) into out when it can stand in a name;
  // false without an error when it cannot.
  bool TakeNameUnit(char16_t c, bool start, std::u16string& out) {
    if (IsHighSurrogate(c)) {
      char16_t low;
      if (!Next(low)) return false;
      if (!IsLowSurrogate(low) || !IsSupplementaryNameChar(CombineSurrogates(c, low))) {
        Back();
        return false;
      }
      out.push_back(c);
      out.push_back(low);
      return true;
    }
    if (!(start ? text::IsNameStartChar(c) : text::IsNameChar(c))) return false;
    out.push_back(c);
    return true;
  }
  // A Name (or with nmtoken an Nmtoken); the code unit after it stays unread.
  bool ReadName(std::u16string& out, const char* where, bool nmtoken = false) {
    out.clear();
    char16_t c;
    if (!Next(c)) return FailEnd();
    if (!TakeNameUnit(c, !nmtoken, out)) return Failed() ? false : Unexpected(c, where);
    for (;;) {
      if (!Next(c)) return !Failed();
      if (IsHighSurrogate(c)) {
        if (!TakeNameUnit(c, false, out)) return Failed() ? false : Unexpected(c, where);
        continue;
      }
      if (!text::IsNameChar(c)) {
        Back();
        return true;
      }
      out.push_back(c);
    }
  }
  // The name characters of a keyword (possibly none); the code unit after it stays unread.
  bool ReadKeyword(std::u16string& out) {
    out.clear();
    char16_t c;
    while (Next(c)) {
      if (IsHighSurrogate(c) || !text::IsNameChar(c)) {
        Back();
        return true;
      }
      out.push_back(c);
    }
    return !Failed();
  }
  // A keyword was expected and something else stands there.
  bool BadKeyword(const std::u16string& keyword, const char* where,
                  std::u16string_view prefix = {}) {
    if (keyword.empty()) {
      char16_t c;
      if (!Next(c)) return FailEnd();
      return Unexpected(c, where);
    }
    return Fail(m::kInvalidKeyword, std::u16string(prefix) + keyword, where);
  }

  // After "&#": the digits and ";" of a character reference, appended as the character.
  bool ReadCharReference(std::u16string& out, const char* where) {
    std::u16string digits;
    char16_t c;
    if (!Next(c)) return FailEnd();
    const bool hex = c == u'x';
    if (!hex) Back();
    for (;;) {
      if (!Next(c)) return FailEnd();
      if (c == u';') break;
      if (!(hex ? text::IsHexDigit(c) : text::IsDecimalDigit(c)) || digits.size() > 16) {
        return Fail(text::messages::kInvalidEntity,
                    (hex ? u"&#x" : u"&#") + digits + std::u16string(1, c));
      }
      digits.push_back(c);
    }
    char32_t cp;
    if (!DecodeCharRef(digits, hex, cp)) {
      return Fail(text::messages::kInvalidEntity, (hex ? u"&#x" : u"&#") + digits + u";");
    }
    (void)where;
    AppendCodePoint(cp, out);
    return true;
  }
  // After "&" and a name start: the name and ";" of an entity reference.
  bool ReadEntityReferenceName(std::u16string& name, const char* where) {
    if (!ReadName(name, where)) return false;
    char16_t c;
    if (!Next(c)) return FailEnd();
    if (c != u';') return Fail(text::messages::kInvalidEntity, u"&" + name);
    return true;
  }
  // After "&" in a literal: a character reference gives its character; an entity reference
  // is expanded (a default value) or kept as written (an entity value). name is scratch.
  bool ReadLiteralReference(std::u16string& out, bool expand, std::u16string& name) {
    char16_t c;
    if (!Next(c)) return FailEnd();
    if (c == u'#') return ReadCharReference(out, where_);
    Back();
    if (!ReadEntityReferenceName(name, where_)) return false;
    if (expand) return ExpandInAttribute(name, out);
    out.append(u"&").append(name).append(u";");
    return true;
  }
  // A default value or entity value longer than the expansion budget is refused.
  bool LiteralWithinBudget(const std::u16string& out) {
    if (out.size() > static_cast<size_t>(EntityExpansionBudget(reader_))) {
      return Fail(kMsgEntityExpansionLimit);
    }
    return true;
  }

  // ----- between declarations

  bool ReadReferenceBetweenDeclarations();
  bool ReadMarkupDeclaration();
  bool ReadComment();
  bool ReadProcessingInstruction();
  bool ReadElementDeclaration();
  bool ReadContentModel();
  bool ReadMixedContent();
  bool ReadOccurrence();
  bool ReadAttributeListDeclaration();
  bool ReadAttributeType(DTDAttribute& attribute);
  bool ReadEnumeration(DTDAttribute& attribute, bool names);
  bool ReadAttributeDefault(DTDAttribute& attribute);
  bool ReadAttributeValue(char16_t quote, std::u16string& out);
  bool ExpandInAttribute(const std::u16string& name, std::u16string& out);
  bool ReadEntityDeclaration();
  bool ReadEntityValue(char16_t quote, std::u16string& out);
  // SYSTEM or PUBLIC with their literals; a notation may have a PUBLIC id alone. The flags
  // tell which literals were there.
  bool ReadExternalId(std::u16string& system_id, std::u16string& public_id, bool notation,
                      bool* has_system_id = nullptr, bool* has_public_id = nullptr);
  bool ReadSystemLiteral(std::u16string& out);
  bool ReadPubidLiteral(std::u16string& out);
  bool ReadNotationDeclaration();
  bool Finish();

  void LeaveFrame() {
    in_use_parameter_[static_cast<size_t>(frames_.back().entity)] = 0;
    frames_.pop_back();
  }
  // A parameter entity that is not read: declarations after it may be overridden by what it
  // holds, so a document that is not standalone does not take them.
  void MarkUnread() {
    subset_.has_unread_pe_references_ = true;
    if (!subset_.standalone_) keep_declarations_ = false;
  }
  void AddAttribute(const std::u16string& element, DTDAttribute attribute);

  InternalSubset& subset_;
  TextReader& reader_;
  std::vector<Frame> frames_;
  std::vector<char> in_use_parameter_;
  std::vector<char> in_use_general_;
  char16_t last_ = 0;
  bool given_back_ = false;
  bool high_pending_ = false;
  char16_t previous_high_ = 0;
  bool in_declaration_ = false;
  bool keep_declarations_ = true;
  const char* where_ = m::kInSubset;
  int64_t expanded_ = 0;
  // ExpandedSize per entity: -1 not known yet, -2 being computed.
  std::vector<int64_t> parameter_sizes_;
  std::vector<int64_t> general_sizes_;
  // The first reference to an undeclared entity in a default value: an error at the end of
  // the subset when declarations are required, which only the whole subset tells.
  std::u16string undeclared_entity_;
  bool undeclared_seen_ = false;
};

bool InternalSubset::Parser::Run() {
  char16_t c;
  for (;;) {
    in_declaration_ = false;
    where_ = m::kInSubset;
    if (!Next(c)) {
      if (Failed()) return false;
      if (!frames_.empty()) {
        LeaveFrame();
        continue;
      }
      return Fail(m::kSubsetNotClosed);
    }
    if (IsSpace(c)) continue;
    if (c == u']' && frames_.empty()) {
      subset_.text_.pop_back();
      return Finish();
    }
    if (c == u'%') {
      if (!ReadReferenceBetweenDeclarations()) return false;
    } else if (c == u'<') {
      in_declaration_ = true;
      if (!ReadMarkupDeclaration()) return false;
    } else {
      return Unexpected(c, m::kInSubset);
    }
  }
}

bool InternalSubset::Parser::Finish() {
  if (undeclared_seen_ && subset_.EntityDeclarationRequired()) {
    return Fail(m::kUndeclaredEntity, undeclared_entity_);
  }
  return true;
}

bool InternalSubset::Parser::ReadReferenceBetweenDeclarations() {
  where_ = m::kInReference;
  std::u16string name;
  if (!ReadName(name, m::kInReference)) return false;
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c != u';') return Unexpected(c, m::kInReference);
  subset_.has_pe_references_ = true;
  const int32_t index = subset_.parameter_names_.IndexOf(name);
  if (index < 0) {
    // Not an error even when standalone: "Entity Declared" binds parameter entities only as
    // a validity constraint.
    MarkUnread();
    return true;
  }
  const DTDEntity& entity = subset_.parameter_entities_[static_cast<size_t>(index)];
  if (entity.external) {
    MarkUnread();
    return true;
  }
  if (in_use_parameter_.size() <= static_cast<size_t>(index)) {
    in_use_parameter_.resize(subset_.parameter_entities_.size(), 0);
  }
  if (in_use_parameter_[static_cast<size_t>(index)]) return Fail(m::kRecursiveEntity, name);
  if (frames_.empty() && !WholeExpansionWithinBudget(true, index)) return false;
  if (!ExpansionWithinBudget(entity.replacement_text.size())) return false;
  in_use_parameter_[static_cast<size_t>(index)] = 1;
  frames_.push_back({index, 0});
  return true;
}

// The length of an entity's replacement text with the references in it to entities declared
// so far replaced in turn, saturating. An estimate: a reference inside a comment of a
// parameter entity counts, and entities declared after the first estimate do not; the
// running count of ExpansionWithinBudget stays the bound.
int64_t InternalSubset::Parser::ExpandedSize(bool parameter, int32_t root) {
  constexpr int64_t kSaturated = int64_t{1} << 60;
  std::vector<int64_t>& sizes = parameter ? parameter_sizes_ : general_sizes_;
  const std::vector<DTDEntity>& entities =
      parameter ? subset_.parameter_entities_ : subset_.general_entities_;
  const text::HashedStrings& names = parameter ? subset_.parameter_names_ : subset_.general_names_;
  const char16_t marker = parameter ? u'%' : u'&';
  if (sizes.size() < entities.size()) sizes.resize(entities.size(), -1);
  if (sizes[static_cast<size_t>(root)] >= 0) return sizes[static_cast<size_t>(root)];
  struct Item {
    int32_t entity;
    size_t pos;
    int64_t sum;
  };
  auto length = [&](int32_t index) {
    return static_cast<int64_t>(entities[static_cast<size_t>(index)].replacement_text.size());
  };
  std::vector<Item> stack{{root, 0, length(root)}};
  sizes[static_cast<size_t>(root)] = -2;
  while (!stack.empty()) {
    Item& item = stack.back();
    const std::u16string& text = entities[static_cast<size_t>(item.entity)].replacement_text;
    const size_t start = text.find(marker, item.pos);
    const size_t end = start == std::u16string::npos ? start : text.find(u';', start + 1);
    if (end == std::u16string::npos) {
      const int64_t sum = item.sum;
      sizes[static_cast<size_t>(item.entity)] = sum;
      stack.pop_back();
      if (!stack.empty()) stack.back().sum = std::min(kSaturated, stack.back().sum + sum);
      continue;
    }
    const std::u16string_view name = std::u16string_view(text).substr(start + 1, end - start - 1);
    if (!text::IsValidXmlName(name)) {
      item.pos = start + 1;
      continue;
    }
    item.pos = end + 1;
    const int32_t index = names.IndexOf(name);
    if (index < 0 || entities[static_cast<size_t>(index)].external) continue;
    const int64_t known = sizes[static_cast<size_t>(index)];
    if (known >= 0) {
      item.sum = std::min(kSaturated, item.sum + known);
    } else if (known == -1) {
      sizes[static_cast<size_t>(index)] = -2;
      stack.push_back({index, 0, length(index)});  // item is not used after this
    }
    // -2: a cycle, which the expansion itself reports.
  }
  return sizes[static_cast<size_t>(root)];
}

bool InternalSubset::Parser::ReadMarkupDeclaration() {
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c == u'?') return ReadProcessingInstruction();
  if (c != u'!') return Unexpected(c, m::kInSubset);
  if (!Next(c)) return FailEnd();
  if (c == u'-') {
    where_ = m::kInComment;
    return Expect(u'-', m::kInComment) && ReadComment();
  }
  if (c == u'[') return Fail(m::kConditionalSection);
  Back();
  std::u16string keyword;
  if (!ReadKeyword(keyword)) return false;
  if (keyword == u"ELEMENT") return ReadElementDeclaration();
  if (keyword == u"ATTLIST") return ReadAttributeListDeclaration();
  if (keyword == u"ENTITY") return ReadEntityDeclaration();
  if (keyword == u"NOTATION") return ReadNotationDeclaration();
  if (keyword.empty()) {
    if (!Next(c)) return FailEnd();
    return Unexpected(c, m::kInSubset);
  }
  return Fail(m::kInvalidDeclaration, keyword);
}

bool InternalSubset::Parser::ReadComment() {
  where_ = m::kInComment;
  char16_t c;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (c != u'-') continue;
    if (!Next(c)) return FailEnd();
    if (c != u'-') continue;
    if (!Next(c)) return FailEnd();
    if (c != u'>') return Fail(m::kStringIn, "--", m::kInComment);
    return true;
  }
}

bool InternalSubset::Parser::ReadProcessingInstruction() {
  where_ = m::kInProcessingInstruction;
  std::u16string target;
  if (!ReadName(target, where_)) return false;
  if (EqualsIgnoringAsciiCase(target, u"xml")) {
    return Fail(text::messages::kInvalidPITarget, target);
  }
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c == u'?') return Expect(u'>', where_);
  if (!IsSpace(c)) return Unexpected(c, where_);
  char16_t previous = 0;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (previous == u'?' && c == u'>') return true;
    previous = c;
  }
}

bool InternalSubset::Parser::ReadElementDeclaration() {
  where_ = m::kInElementDeclaration;
  std::u16string name;
  if (!RequireSpace(where_) || !ReadName(name, where_) || !RequireSpace(where_)) return false;
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c == u'(') {
    if (!ReadContentModel()) return false;
  } else {
    Back();
    std::u16string keyword;
    if (!ReadKeyword(keyword)) return false;
    if (keyword != u"EMPTY" && keyword != u"ANY") return BadKeyword(keyword, where_);
  }
  where_ = m::kInElementDeclaration;
  return CloseDeclaration(where_);
}

bool InternalSubset::Parser::ReadOccurrence() {
  char16_t c;
  if (!Next(c)) return !Failed();
  if (c != u'?' && c != u'*' && c != u'+') Back();
  return true;
}

// After the first "(": either mixed content or a tree of choices and sequences, read with
// a stack of open groups so that deep nesting costs no recursion.
bool InternalSubset::Parser::ReadContentModel() {
  where_ = m::kInContentModel;
  char16_t c;
  if (!SkipSpace() || !Next(c)) return FailEnd();
  if (c == u'#') {
    std::u16string keyword;
    if (!ReadKeyword(keyword)) return false;
    if (keyword != u"PCDATA") return BadKeyword(keyword, where_, u"#");
    return ReadMixedContent();
  }
  Back();
  // The separator of each open group: 0 while it holds one particle, then "|" or ",".
  std::vector<char16_t> groups(1, 0);
  std::u16string name;
  for (;;) {
    // A content particle.
    if (!SkipSpace() || !Next(c)) return FailEnd();
    if (c == u'(') {
      groups.push_back(0);
      continue;
    }
    Back();
    if (!ReadName(name, where_) || !ReadOccurrence()) return false;
    // What follows it: a separator, or the ends of groups.
    for (;;) {
      if (!SkipSpace() || !Next(c)) return FailEnd();
      if (c == u'|' || c == u',') {
        if (groups.back() == 0) {
          groups.back() = c;
        } else if (groups.back() != c) {
          return Unexpected(c, where_);
        }
        break;
      }
      if (c != u')') return Unexpected(c, where_);
      groups.pop_back();
      if (!ReadOccurrence()) return false;
      if (groups.empty()) return true;
    }
  }
}

bool InternalSubset::Parser::ReadMixedContent() {
  char16_t c;
  bool names = false;
  std::u16string name;
  for (;;) {
    if (!SkipSpace() || !Next(c)) return FailEnd();
    if (c == u'|') {
      if (!SkipSpace() || !ReadName(name, where_)) return false;
      names = true;
      continue;
    }
    if (c != u')') return Unexpected(c, where_);
    if (!Next(c)) return FailEnd();
    if (c == u'*') return true;
    if (names) return Unexpected(c, where_);
    Back();
    return true;
  }
}

bool InternalSubset::Parser::ReadAttributeListDeclaration() {
  where_ = m::kInAttributeListDeclaration;
  std::u16string element;
  if (!RequireSpace(where_) || !ReadName(element, where_)) return false;
  char16_t c;
  for (;;) {
    where_ = m::kInAttributeListDeclaration;
    size_t spaces;
    if (!SkipSpace(spaces) || !Next(c)) return FailEnd();
    if (c == u'>') return true;
    if (spaces == 0) {
      if (c == u'%') return Fail(m::kReferenceInDeclaration);
      return Fail(m::kWhiteSpaceRequired, ShownCodeUnit(c), where_);
    }
    Back();
    DTDAttribute attribute;
    if (!ReadName(attribute.name, where_) || !RequireSpace(where_) ||
        !ReadAttributeType(attribute) || !RequireSpace(where_) ||
        !ReadAttributeDefault(attribute)) {
      return false;
    }
    if (keep_declarations_) AddAttribute(element, std::move(attribute));
  }
}

bool InternalSubset::Parser::ReadAttributeType(DTDAttribute& attribute) {
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c == u'(') {
    attribute.type = DTDAttributeType::kEnumeration;
    return ReadEnumeration(attribute, false);
  }
  Back();
  std::u16string keyword;
  if (!ReadKeyword(keyword)) return false;
  static const struct {
    const char16_t* keyword;
    DTDAttributeType type;
  } kTypes[] = {
      {u"CDATA", DTDAttributeType::kCDATA},       {u"ID", DTDAttributeType::kID},
      {u"IDREF", DTDAttributeType::kIDREF},       {u"IDREFS", DTDAttributeType::kIDREFS},
      {u"ENTITY", DTDAttributeType::kENTITY},     {u"ENTITIES", DTDAttributeType::kENTITIES},
      {u"NMTOKEN", DTDAttributeType::kNMTOKEN},   {u"NMTOKENS", DTDAttributeType::kNMTOKENS},
      {u"NOTATION", DTDAttributeType::kNotation},
  };
  for (const auto& entry : kTypes) {
    if (keyword != entry.keyword) continue;
    attribute.type = entry.type;
    if (entry.type != DTDAttributeType::kNotation) return true;
    return RequireSpace(where_) && Expect(u'(', where_) && ReadEnumeration(attribute, true);
  }
  return BadKeyword(keyword, where_);
}

bool InternalSubset::Parser::ReadEnumeration(DTDAttribute& attribute, bool names) {
  char16_t c;
  std::u16string value;
  for (;;) {
    if (!SkipSpace() || !ReadName(value, where_, !names)) return false;
    attribute.values.push_back(value);
    if (!SkipSpace() || !Next(c)) return FailEnd();
    if (c == u')') return true;
    if (c != u'|') return Unexpected(c, where_);
  }
}

bool InternalSubset::Parser::ReadAttributeDefault(DTDAttribute& attribute) {
  char16_t c;
  if (!Next(c)) return FailEnd();
  attribute.kind = DTDDefaultKind::kValue;
  if (c == u'#') {
    std::u16string keyword;
    if (!ReadKeyword(keyword)) return false;
    if (keyword == u"REQUIRED") {
      attribute.kind = DTDDefaultKind::kRequired;
      return true;
    }
    if (keyword == u"IMPLIED") {
      attribute.kind = DTDDefaultKind::kImplied;
      return true;
    }
    if (keyword != u"FIXED") return BadKeyword(keyword, where_, u"#");
    attribute.kind = DTDDefaultKind::kFixed;
    if (!RequireSpace(where_) || !Next(c)) return FailEnd();
  }
  if (!IsQuote(c)) {
    if (c == u'%') return Fail(m::kReferenceInDeclaration);
    return Fail(text::messages::kAttributeValueNeedsQuotes, attribute.name);
  }
  if (!ReadAttributeValue(c, attribute.default_value)) return false;
  if (IsTokenizedAttributeType(attribute.type)) CollapseAttributeSpaces(attribute.default_value);
  where_ = m::kInAttributeListDeclaration;
  return true;
}

// A default value, normalised as it is read: white space becomes spaces, references are
// replaced by what they stand for.
bool InternalSubset::Parser::ReadAttributeValue(char16_t quote, std::u16string& out) {
  where_ = m::kInAttributeDefault;
  char16_t c;
  std::u16string name;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (c == quote) return true;
    switch (c) {
      case u'<':
        return Unexpected(c, where_);
      case u'&':
        if (!ReadLiteralReference(out, true, name)) return false;
        break;
      case 0xD:
        out.push_back(u' ');
        // A line break of the document is one space; in replacement text each counts.
        if (ReadingFromDocument()) {
          if (!Next(c)) return FailEnd();
          if (c != 0xA) Back();
        }
        break;
      case 0x9:
      case 0xA:
        out.push_back(u' ');
        break;
      default:
        out.push_back(c);
        break;
    }
    if (!LiteralWithinBudget(out)) return false;
  }
}

// The replacement text of a general entity inside a default value, read with a stack of
// entities (no recursion of the C++ kind, and none of the XML kind either).
bool InternalSubset::Parser::ExpandInAttribute(const std::u16string& name, std::u16string& out) {
  if (char16_t predefined = PredefinedEntity(name)) {
    out.push_back(predefined);
    return true;
  }
  struct Item {
    int32_t entity;
    size_t pos;
  };
  std::vector<Item> stack;
  auto enter = [&](const std::u16string& entity_name) -> int {
    // 1 entered, 0 kept as written, -1 failed.
    if (!keep_declarations_) {
      out.append(u"&").append(entity_name).append(u";");
      return 0;
    }
    const int32_t index = subset_.general_names_.IndexOf(entity_name);
    if (index < 0) {
      // Standalone, declarations are required whatever follows; otherwise only the end of
      // the subset tells.
      if (subset_.standalone_) {
        Fail(m::kUndeclaredEntity, entity_name);
        return -1;
      }
      if (!undeclared_seen_) {
        undeclared_seen_ = true;
        undeclared_entity_ = entity_name;
      }
      out.append(u"&").append(entity_name).append(u";");
      return 0;
    }
    const DTDEntity& entity = subset_.general_entities_[static_cast<size_t>(index)];
    if (entity.Unparsed()) {
      Fail(m::kUnparsedEntityInAttribute, entity_name);
      return -1;
    }
    if (entity.external) {
      Fail(m::kExternalEntityInAttribute, entity_name);
      return -1;
    }
    if (in_use_general_.size() <= static_cast<size_t>(index)) {
      in_use_general_.resize(subset_.general_entities_.size(), 0);
    }
    if (in_use_general_[static_cast<size_t>(index)]) {
      Fail(m::kRecursiveEntity, entity_name);
      return -1;
    }
    if (stack.empty() && !WholeExpansionWithinBudget(false, index)) return -1;
    if (!ExpansionWithinBudget(entity.replacement_text.size())) return -1;
    in_use_general_[static_cast<size_t>(index)] = 1;
    stack.push_back({index, 0});
    return 1;
  };
  auto leave_all = [&] {
    for (const Item& item : stack) in_use_general_[static_cast<size_t>(item.entity)] = 0;
  };
  if (enter(name) < 0) return false;
  while (!stack.empty()) {
    Item& item = stack.back();
    const DTDEntity& entity = subset_.general_entities_[static_cast<size_t>(item.entity)];
    const std::u16string& text = entity.replacement_text;
    if (item.pos == text.size()) {
      in_use_general_[static_cast<size_t>(item.entity)] = 0;
      stack.pop_back();
      continue;
    }
    char16_t c = text[item.pos++];
    if (c == u'<') {
      leave_all();
      return Fail(m::kLessThanThroughEntity, entity.name);
    }
    if (IsSpace(c)) {
      out.push_back(u' ');
      continue;
    }
    if (c != u'&') {
      out.push_back(c);
      continue;
    }
    // A reference inside replacement text: declared entity values hold only well-formed
    // ones, except what a character reference to "&" has put there.
    size_t end = text.find(u';', item.pos);
    std::u16string_view body = end == std::u16string::npos
                                   ? std::u16string_view(text).substr(item.pos)
                                   : std::u16string_view(text).substr(item.pos, end - item.pos);
    if (end == std::u16string::npos || body.empty()) {
      leave_all();
      return Fail(text::messages::kInvalidEntity, u"&" + std::u16string(body));
    }
    item.pos = end + 1;
    if (body[0] == u'#') {
      const bool hex = body.size() > 1 && body[1] == u'x';
      char32_t cp;
      if (!DecodeCharRef(body.substr(hex ? 2 : 1), hex, cp)) {
        leave_all();
        return Fail(text::messages::kInvalidEntity, u"&" + std::u16string(body) + u";");
      }
      AppendCodePoint(cp, out);
      continue;
    }
    if (!text::IsValidXmlName(body)) {
      leave_all();
      return Fail(text::messages::kInvalidEntity, u"&" + std::u16string(body) + u";");
    }
    std::u16string inner(body);
    if (char16_t predefined = PredefinedEntity(inner)) {
      out.push_back(predefined);
      continue;
    }
    if (enter(inner) < 0) {
      leave_all();
      return false;
    }
  }
  return !Failed();
}

bool InternalSubset::Parser::ReadEntityDeclaration() {
  where_ = m::kInEntityDeclaration;
  if (!RequireSpace(where_)) return false;
  DTDEntity entity;
  char16_t c;
  if (!Next(c)) return FailEnd();
  if (c == u'%') {
    entity.parameter = true;
    if (!Next(c)) return FailEnd();
    // "<!ENTITY %name;" is a reference, not the mark of a parameter entity.
    if (!IsSpace(c)) return Fail(m::kReferenceInDeclaration);
    if (!SkipSpace()) return false;
  } else {
    Back();
  }
  if (!ReadName(entity.name, where_) || !RequireSpace(where_) || !Next(c)) return FailEnd();
  if (IsQuote(c)) {
    if (!ReadEntityValue(c, entity.replacement_text)) return false;
    where_ = m::kInEntityDeclaration;
  } else {
    Back();
    if (!ReadExternalId(entity.system_id, entity.public_id, false)) return false;
    entity.external = true;
    size_t spaces;
    if (!SkipSpace(spaces) || !Next(c)) return FailEnd();
    Back();
    if (c != u'>') {
      if (spaces == 0) return Unexpected(c, where_);
      std::u16string keyword;
      if (!ReadKeyword(keyword)) return false;
      if (keyword != u"NDATA") return BadKeyword(keyword, where_);
      if (entity.parameter) return Fail(m::kUnparsedParameterEntity, entity.name);
      if (!RequireSpace(where_) || !ReadName(entity.notation, where_)) return false;
    }
  }
  if (!CloseDeclaration(where_)) return false;
  if (!keep_declarations_) return true;
  // The first declaration of a name counts; later ones are ignored.
  bool is_new = false;
  if (entity.parameter) {
    subset_.parameter_names_.Add(entity.name, is_new);
    if (is_new) subset_.parameter_entities_.push_back(std::move(entity));
  } else {
    subset_.general_names_.Add(entity.name, is_new);
    if (is_new) subset_.general_entities_.push_back(std::move(entity));
  }
  return true;
}

// An entity value: character references are replaced, entity references kept as written
// and checked for their form, parameter-entity references are not allowed (they cannot occur
// inside declarations of the internal subset).
bool InternalSubset::Parser::ReadEntityValue(char16_t quote, std::u16string& out) {
  where_ = m::kInEntityValue;
  char16_t c;
  std::u16string name;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (c == quote) return true;
    switch (c) {
      case u'%':
        return Fail(m::kReferenceInDeclaration);
      case u'&':
        if (!ReadLiteralReference(out, false, name)) return false;
        break;
      case 0xD:
        // Line breaks of the document reach the replacement text as LF.
        if (ReadingFromDocument()) {
          out.push_back(0xA);
          if (!Next(c)) return FailEnd();
          if (c != 0xA) Back();
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
        break;
    }
    if (!LiteralWithinBudget(out)) return false;
  }
}

bool InternalSubset::Parser::ReadExternalId(std::u16string& system_id, std::u16string& public_id,
                                            bool notation, bool* has_system_id,
                                            bool* has_public_id) {
  const char* where = where_;
  std::u16string keyword;
  if (!ReadKeyword(keyword)) return false;
  if (keyword == u"SYSTEM") {
    if (has_system_id) *has_system_id = true;
    return RequireSpace(where) && ReadSystemLiteral(system_id);
  }
  if (keyword != u"PUBLIC") {
    if (!notation && keyword.empty()) {
      // Neither a literal nor an external identifier: the message of a missing quote.
      char16_t c;
      if (!Next(c)) return FailEnd();
      if (c == u'%') return Fail(m::kReferenceInDeclaration);
    }
    return BadKeyword(keyword, where);
  }
  if (!RequireSpace(where) || !ReadPubidLiteral(public_id)) return false;
  if (has_public_id) *has_public_id = true;
  where_ = where;
  if (!notation) {
    if (has_system_id) *has_system_id = true;
    return RequireSpace(where) && ReadSystemLiteral(system_id);
  }
  // A notation may stop after the public identifier.
  size_t spaces;
  char16_t c;
  if (!SkipSpace(spaces) || !Next(c)) return FailEnd();
  Back();
  if (!IsQuote(c)) return true;
  if (spaces == 0) return Fail(m::kWhiteSpaceRequired, ShownCodeUnit(c), where);
  if (has_system_id) *has_system_id = true;
  return ReadSystemLiteral(system_id);
}

bool InternalSubset::Parser::ReadSystemLiteral(std::u16string& out) {
  const char* where = where_;
  char16_t quote;
  if (!Next(quote)) return FailEnd();
  if (!IsQuote(quote)) return Unexpected(quote, where);
  where_ = m::kInSystemId;
  char16_t c;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (c == quote) break;
    out.push_back(c);
  }
  where_ = where;
  return true;
}

bool InternalSubset::Parser::ReadPubidLiteral(std::u16string& out) {
  const char* where = where_;
  char16_t quote;
  if (!Next(quote)) return FailEnd();
  if (!IsQuote(quote)) return Unexpected(quote, where);
  where_ = m::kInPublicId;
  char16_t c;
  for (;;) {
    if (!Next(c)) return FailEnd();
    if (c == quote) break;
    if (!IsPubidChar(c)) return Fail(m::kCharacterIn, ShownCodeUnit(c), m::kInPublicId);
    out.push_back(IsSpace(c) ? u' ' : c);
  }
  CollapseAttributeSpaces(out);
  where_ = where;
  return true;
}

bool InternalSubset::Parser::ReadNotationDeclaration() {
  where_ = m::kInNotationDeclaration;
  DTDNotation notation;
  if (!RequireSpace(where_) || !ReadName(notation.name, where_) || !RequireSpace(where_) ||
      !ReadExternalId(notation.system_id, notation.public_id, true, &notation.has_system_id,
                      &notation.has_public_id) ||
      !CloseDeclaration(where_)) {
    return false;
  }
  bool is_new = false;
  subset_.notation_names_.Add(notation.name, is_new);
  if (is_new) subset_.notations_.push_back(std::move(notation));
  return true;
}

void InternalSubset::Parser::AddAttribute(const std::u16string& element,
                                          DTDAttribute attribute) {
  std::u16string key = element;
  key.push_back(0);
  key.append(attribute.name);
  bool is_new = false;
  subset_.attribute_keys_.Add(key, is_new);
  if (!is_new) return;  // the first declaration of an attribute counts
  const int32_t index = subset_.element_names_.Add(element, is_new);
  if (is_new) subset_.element_attributes_.push_back({element, {}});
  if (attribute.kind == DTDDefaultKind::kFixed || attribute.kind == DTDDefaultKind::kValue) {
    subset_.has_attribute_defaults_ = true;
  }
  auto& attributes = subset_.element_attributes_[static_cast<size_t>(index)].attributes;
  subset_.attribute_refs_.push_back({index, static_cast<int32_t>(attributes.size())});
  attributes.push_back(std::move(attribute));
}

// ---------------------------------------------------------------------------------------
// InternalSubset

InternalSubset::InternalSubset() = default;

void InternalSubset::Clear() {
  has_pe_references_ = false;
  has_unread_pe_references_ = false;
  has_attribute_defaults_ = false;
  text_.clear();
  general_entities_.clear();
  parameter_entities_.clear();
  element_attributes_.clear();
  notations_.clear();
  attribute_refs_.clear();
  general_names_.Clear(false);
  parameter_names_.Clear(false);
  element_names_.Clear(false);
  notation_names_.Clear(false);
  attribute_keys_.Clear(false);
}

bool InternalSubset::Read(TextReader& reader) {
  Parser parser(*this, reader);
  return parser.Run();
}

const DTDEntity* InternalSubset::FindGeneralEntity(std::u16string_view name) const {
  const int32_t index = general_names_.IndexOf(name);
  return index < 0 ? nullptr : &general_entities_[static_cast<size_t>(index)];
}

const DTDEntity* InternalSubset::FindParameterEntity(std::u16string_view name) const {
  const int32_t index = parameter_names_.IndexOf(name);
  return index < 0 ? nullptr : &parameter_entities_[static_cast<size_t>(index)];
}

const std::vector<DTDAttribute>* InternalSubset::AttributesOf(std::u16string_view element) const {
  const int32_t index = element_names_.IndexOf(element);
  return index < 0 ? nullptr : &element_attributes_[static_cast<size_t>(index)].attributes;
}

const DTDAttribute* InternalSubset::FindAttribute(std::u16string_view element,
                                                  std::u16string_view attribute) const {
  const std::vector<DTDAttribute>* attributes = AttributesOf(element);
  if (attributes == nullptr) return nullptr;
  // Most elements declare a few attributes: a look along them beats building a key.
  if (attributes->size() <= 8) {
    for (const DTDAttribute& declared : *attributes) {
      if (declared.name == attribute) return &declared;
    }
    return nullptr;
  }
  lookup_key_.assign(element);
  lookup_key_.push_back(0);
  lookup_key_.append(attribute);
  const int32_t index = attribute_keys_.IndexOf(lookup_key_);
  if (index < 0) return nullptr;
  const AttributeRef& ref = attribute_refs_[static_cast<size_t>(index)];
  return &element_attributes_[static_cast<size_t>(ref.element)]
              .attributes[static_cast<size_t>(ref.attribute)];
}

const DTDNotation* InternalSubset::FindNotation(std::u16string_view name) const {
  const int32_t index = notation_names_.IndexOf(name);
  return index < 0 ? nullptr : &notations_[static_cast<size_t>(index)];
}

}  // namespace tolvane::xml
