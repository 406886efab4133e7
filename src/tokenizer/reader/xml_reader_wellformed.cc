// The well-formedness level of the tokenizer (WellFormed on top of StrictXML): the rules of
// the document as a whole, the XML declaration, the document type declaration with its
// internal subset, comments and processing instructions, entity references parsed as
// content, attribute-value normalisation and the subset's attribute defaults. None of this
// runs with the setting off, so the plain strict mode keeps its behaviour and its speed.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/code_pages.h"
#include "platform/scan.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/text/xml_chars.h"
#include "tokenizer/text/xml_messages.h"

namespace TOLVANE_NAMESPACE::xml {

using Type = XMLReaderTokenType;

namespace {

inline bool IsSpace(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// The run of an attribute value that needs nothing done: no quote, "&", "<", white space
// other than the space, control, surrogate half or FFFE/FFFF.
inline bool IsPlainValueUnit(char16_t c, char16_t quote) {
  if (c < 0x80) return c >= 0x20 && c != u'&' && c != u'<' && c != quote;
  return c < 0xD800 || (c > 0xDFFF && c < 0xFFFE);
}

inline size_t ScanPlainValueRun(std::u16string_view rest, char16_t quote) {
  const char16_t* p = rest.data();
  const size_t n = rest.size();
  size_t i = 0;
#if defined(__SSE2__)
  // The first eight code units here; a longer run goes on in the platform's widest scan.
  const __m128i amp = _mm_set1_epi16(u'&');
  const __m128i lt = _mm_set1_epi16(u'<');
  const __m128i q = _mm_set1_epi16(static_cast<short>(quote));
  if (n >= 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(c, amp), _mm_cmpeq_epi16(c, lt)),
                                _mm_cmpeq_epi16(c, q));
    // Controls (up to 1F), surrogate halves, FFFE and FFFF.
    stop = _mm_or_si128(
        stop, _mm_cmpeq_epi16(_mm_subs_epu16(c, _mm_set1_epi16(0x1F)), _mm_setzero_si128()));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(-0x800)),
                                              _mm_set1_epi16(-0x2800)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_or_si128(c, _mm_set1_epi16(1)),
                                              _mm_set1_epi16(-1)));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    return 8 + platform::ScanNormalisedValueRun16(p + 8, n - 8, quote);
  }
#endif
  while (i < n && IsPlainValueUnit(p[i], quote)) ++i;
  return i;
}

inline bool IsDeclarationHeader(Type t) {
  return t == Type::kOpenXMLDeclaration || t == Type::kXMLDeclarationAttribute;
}

bool HasNonSpace(std::u16string_view text) {
  for (char16_t c : text) {
    if (!IsSpace(c)) return true;
  }
  return false;
}

// The first surrogate half that is not part of a pair, or npos.
size_t FindLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if ((c & 0xF800) != 0xD800) continue;
    if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return i;
  }
  return std::u16string_view::npos;
}

bool IsPredefinedEntity(std::u16string_view name) {
  return name == u"lt" || name == u"gt" || name == u"amp" || name == u"apos" || name == u"quot";
}

// Entities are expanded recursively in attribute values and parsed by a reader of their
// own in content; a chain longer than this is refused rather than risking the stack.
constexpr size_t kMaxEntityDepth = 64;

bool IsVersionNum(std::u16string_view v) {
  if (v.size() < 3 || v[0] != u'1' || v[1] != u'.') return false;
  for (size_t i = 2; i < v.size(); ++i) {
    if (v[i] < u'0' || v[i] > u'9') return false;
  }
  return true;
}

bool IsEncName(std::u16string_view v) {
  auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (v.empty() || !alpha(v[0])) return false;
  for (size_t i = 1; i < v.size(); ++i) {
    const char16_t c = v[i];
    if (!alpha(c) && !(c >= u'0' && c <= u'9') && c != u'.' && c != u'_' && c != u'-') {
      return false;
    }
  }
  return true;
}

std::u16string AsciiUpperCopy(std::u16string_view v) {
  std::u16string out(v);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

bool NamesUtf16(std::u16string_view name) {
  const std::u16string upper = AsciiUpperCopy(name);
  return upper.rfind(u"UTF-16", 0) == 0 || upper.rfind(u"UTF16", 0) == 0 ||
         upper == u"ISO-10646-UCS-2" || upper == u"UCS-2" || upper == u"UNICODE";
}

bool NamesUtf8(std::u16string_view name) {
  const std::u16string upper = AsciiUpperCopy(name);
  return upper == u"UTF-8" || upper == u"UTF8";
}

bool IsPubidChar(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  return c == 0x20 || c == 0x0D || c == 0x0A ||
         std::u16string_view(u"-'()+,./:=?;!*#@$_%").find(c) != std::u16string_view::npos;
}

// A character reference inside replacement text ("#38" or "#x26" between "&" and ";"),
// appended to out; false when it names no character.
bool AppendCharReference(std::u16string_view body, std::u16string& out) {
  if (body.size() < 2 || body[0] != u'#') return false;
  const bool hex = body[1] == u'x';
  char32_t cp;
  if (!DecodeCharRef(body.substr(hex ? 2 : 1), hex, cp)) return false;
  AppendCodePoint(cp, out);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Detours: tokens of an entity's replacement text, and attribute defaults without a list

bool XMLReader::ReadDetourToken(XMLReaderToken*& out_token) {
  if (entity_reader_active_) {
    XMLReader& sub = *entity_reader_;
    XMLReaderToken* token = nullptr;
    if (sub.ReadNextToken(token)) {
      out_token = token;
      return true;
    }
    entity_reader_active_ = false;
    std::u16string name = Root().open_entities_.back();
    Root().open_entities_.pop_back();
    if (sub.ParseError() != nullptr) {
      detour_ = false;
      Fail<XMLParseErrorInvalidCharacter>(kMsgInEntity, sub.ParseError()->Reason(), name);
      return false;
    }
  }
  if (skipped_pending_) {
    skipped_pending_ = false;
    reader_token_ = &skipped_token_;
    last_token_type_ = Type::kEntityReference;
    detour_ = pending_finish_ != nullptr;
    out_token = reader_token_;
    return true;
  }
  if (pending_finish_ != nullptr) {
    if (pending_default_ < pending_defaults_.size()) {
      const DTDAttribute& attribute = *pending_defaults_[pending_default_++];
      default_token_.token_name = attribute.name;
      default_token_.token_value = attribute.default_value;
      default_token_.token_type = Type::kAttribute;
      reader_token_ = &default_token_;
      last_token_type_ = Type::kAttribute;
      out_token = reader_token_;
      return true;
    }
    reader_token_ = pending_finish_;
    reader_token_->token_type = pending_finish_type_;
    last_token_type_ = pending_finish_type_;
    pending_finish_ = nullptr;
    pending_defaults_.clear();
    detour_ = false;
    out_token = reader_token_;
    return true;
  }
  detour_ = false;
  return false;
}

// After each token of the level: what the document as a whole allows, and the attribute
// defaults that a reader without an attribute list hands out as tokens of their own.
void XMLReader::CheckTokenWF() {
  const Type type = reader_token_->token_type;
  at_document_start_ = false;
  // A surrogate half alone is no character (text read from UTF-16 can hold one).
  if (type == Type::kText || type == Type::kCData || type == Type::kComment ||
      type == Type::kProcessingInstruction) {
    const size_t lone = FindLoneSurrogate(reader_token_->token_value);
    if (lone != std::u16string_view::npos) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText,
                                          ShownCodeUnit(reader_token_->token_value[lone]));
      return;
    }
  }
  if (!fragment_ && open_elements_.Empty()) {
    switch (type) {
      case Type::kText:
        if (HasNonSpace(reader_token_->token_value)) {
          Fail<XMLParseErrorInvalidStructure>(kMsgOutsideDocumentElement, "Text");
        }
        return;
      case Type::kCData:
        Fail<XMLParseErrorInvalidStructure>(kMsgOutsideDocumentElement, "A CDATA section");
        return;
      case Type::kEntityReference:
        Fail<XMLParseErrorInvalidStructure>(kMsgOutsideDocumentElement, "A reference");
        return;
      default:
        break;
    }
  }
  if ((type == Type::kFinishOpenElement || type == Type::kFinishOpenElementClose) &&
      !pending_defaults_.empty() && pending_finish_ == nullptr) {
    pending_finish_ = reader_token_;
    pending_finish_type_ = type;
    pending_default_ = 0;
    detour_ = true;
    XMLReaderToken* token = nullptr;
    ReadDetourToken(token);
  }
}

bool XMLReader::CheckEndWF() {
  if (!fragment_ && !document_element_found_) {
    Fail<XMLParseErrorInvalidStructure>(kMsgNoDocumentElement);
    return false;
  }
  return true;
}

bool XMLReader::EntityDeclarationRequired() const {
  const XMLReader& root = entity_root_ != nullptr ? *entity_root_ : *this;
  if (root.subset_read_) return root.subset_->EntityDeclarationRequired();
  return root.standalone_ || !root.external_subset_;
}

// ---------------------------------------------------------------------------------------
// Start tags

void XMLReader::CheckElementStartWF() {
  header_name_count_ = 0;
  header_name_bits_ = 0;
  if (wide_tag_active_) {
    wide_tag_names_.clear();
    wide_tag_active_ = false;
  }
  const InternalSubset* subset = Root().Subset();
  element_attributes_ =
      subset != nullptr ? subset->AttributesOf(open_elements_.Innermost()) : nullptr;
}

void XMLReader::CheckAttributeWF(bool declaration) {
  XMLReaderToken& token = *reader_token_;
  const std::u16string& name = token.token_name;
  if (declaration) {
    const std::u16string& value = token.token_value;
    if (name == u"version" && declaration_step_ == 0) {
      declaration_step_ = 1;
      if (!IsVersionNum(value)) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDeclarationValue, value, name);
      }
    } else if (name == u"encoding" && declaration_step_ == 1) {
      declaration_step_ = 2;
      if (!IsEncName(value)) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDeclarationValue, value, name);
        return;
      }
      // The declaration may not contradict what the bytes already said: a byte-order mark,
      // or 8-bit text (the declaration itself was read as such) named UTF-16.
      if (!force_encoding_) {
        const uint32_t cp = reader_.Encoding() != nullptr ? reader_.Encoding()->CodePage() : 0;
        const bool read_as_utf16 = cp == 1200 || cp == 1201;
        const bool declared_utf16 = NamesUtf16(value);
        if (read_as_utf16 != declared_utf16 ||
            (reader_.BOMFound() && cp == 65001 && !NamesUtf8(value))) {
          Fail<XMLParseErrorInvalidCharacter>(
              kMsgEncodingContradicts, value,
              read_as_utf16 ? "UTF-16" : (reader_.BOMFound() ? "UTF-8" : "8-bit"));
        }
      }
    } else if (name == u"standalone" && (declaration_step_ == 1 || declaration_step_ == 2)) {
      declaration_step_ = 3;
      if (value == u"yes") {
        standalone_ = true;
      } else if (value != u"no") {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDeclarationValue, value, name);
      }
    } else {
      Fail<XMLParseErrorInvalidCharacter>(
          declaration_step_ == 0 ? kMsgDeclarationVersionMissing : kMsgDeclarationAttribute,
          name);
    }
    return;
  }
  // A bit per name of the start tag, from its length and end code units: the names are
  // compared only when a bit is taken already, which is rare for distinct names.
  const uint64_t bit = uint64_t{1} << ((name.size() * 7 + name.front() + name.back() * 31) & 63);
  const bool maybe_repeated = (header_name_bits_ & bit) != 0;
  header_name_bits_ |= bit;
  // Past a few dozen names the bits are all taken and every name would be compared with
  // all before it: a wide tag's names go into a set on the keyed hash instead.
  const int32_t before_this =
      attribute_tokens_ != nullptr ? attribute_tokens_->Count() - 1 : header_name_count_;
  if (before_this >= kWideTagNames) {
    if (!wide_tag_active_) {
      wide_tag_active_ = true;
      for (int32_t i = 0; i < before_this; ++i) {
        wide_tag_names_.emplace(attribute_tokens_ != nullptr
                                    ? attribute_tokens_->At(i)->token_name
                                    : header_names_[static_cast<size_t>(i)]);
      }
    }
    if (!wide_tag_names_.emplace(name).second) {
      Fail<XMLParseErrorInvalidCharacter>(kMsgDuplicateAttribute, name);
      return;
    }
    if (attribute_tokens_ == nullptr) {
      if (static_cast<size_t>(header_name_count_) == header_names_.size()) {
        header_names_.emplace_back();
      }
      header_names_[static_cast<size_t>(header_name_count_++)].assign(name);
    }
  } else if (!maybe_repeated) {
    if (attribute_tokens_ == nullptr) {
      if (static_cast<size_t>(header_name_count_) == header_names_.size()) {
        header_names_.emplace_back();
      }
      header_names_[static_cast<size_t>(header_name_count_++)].assign(name);
    }
  } else if (attribute_tokens_ != nullptr) {
    // The attributes before this one stand in the list already.
    const int32_t before = attribute_tokens_->Count() - 1;
    for (int32_t i = 0; i < before; ++i) {
      if (attribute_tokens_->At(i)->token_name == name) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDuplicateAttribute, name);
        return;
      }
    }
  } else {
    for (int32_t i = 0; i < header_name_count_; ++i) {
      if (header_names_[static_cast<size_t>(i)] == name) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDuplicateAttribute, name);
        return;
      }
    }
    if (static_cast<size_t>(header_name_count_) == header_names_.size()) {
      header_names_.emplace_back();
    }
    header_names_[static_cast<size_t>(header_name_count_++)].assign(name);
  }
  if (element_attributes_ != nullptr) {
    for (const DTDAttribute& declared : *element_attributes_) {
      if (declared.name == name) {
        if (IsTokenizedAttributeType(declared.type)) CollapseAttributeSpaces(token.token_value);
        break;
      }
    }
  }
}

void XMLReader::AddAttributeDefaultsWF() {
  if (element_attributes_ == nullptr) return;
  const InternalSubset* subset = Root().Subset();
  if (subset == nullptr || !subset->HasAttributeDefaults()) return;
  for (const DTDAttribute& declared : *element_attributes_) {
    if (declared.kind != DTDDefaultKind::kFixed && declared.kind != DTDDefaultKind::kValue) {
      continue;
    }
    bool present = false;
    if (attribute_tokens_ != nullptr) {
      for (int32_t i = 0; i < attribute_tokens_->Count() && !present; ++i) {
        present = attribute_tokens_->At(i)->token_name == declared.name;
      }
    } else {
      for (int32_t i = 0; i < header_name_count_ && !present; ++i) {
        present = header_names_[static_cast<size_t>(i)] == declared.name;
      }
    }
    if (present) continue;
    if (attribute_tokens_ != nullptr) {
      XMLReaderToken* token = attribute_tokens_->ReserveToken();
      attribute_tokens_->CommitToken();
      token->token_name = declared.name;
      token->token_value = declared.default_value;
      token->token_type = Type::kAttribute;
    } else {
      pending_defaults_.push_back(&declared);
    }
  }
  element_attributes_ = nullptr;
}

void XMLReader::CheckDeclarationEndWF() {
  if (declaration_step_ == 0) Fail<XMLParseErrorInvalidCharacter>(kMsgDeclarationVersionMissing);
}

// A quoted value after its opening quote, normalised as XML 1.0 says for CDATA: each white
// space character becomes a space (CR LF one space), character references give their
// character as it is, entity references their replacement text normalised in turn. The
// value collects in the main buffer.
bool XMLReader::ReadAttributeValueWF(char16_t quote) {
  const bool declaration = IsDeclarationHeader(last_token_type_);
  if (TakeQuotedValue<ScanPlainValueRun>(quote)) return true;
  char16_t c;
  while (Read(c)) {
    if (c == quote) return false;
    switch (c) {
      case u'\t':
      case u'\n':
        main_buffer_.WriteChar(u' ');
        break;
      case u'\r': {
        char16_t next;
        if (Read(next) && next != u'\n') reader_.UndoRead();
        main_buffer_.WriteChar(u' ');
        break;
      }
      case u'<':
        Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInAttribute,
                                            HexCodeUnit(c, false));
        return false;
      case u'&': {
        if (declaration) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInAttribute, "&");
          return false;
        }
        if (TakeShortReference()) break;
        ReferenceResult reference;
        if (AppendResolvedReference(reference)) {
          if (HasError()) return false;
        } else if (!ExpandAttributeEntityWF(reference)) {
          return false;
        }
        break;
      }
      default:
        if (c >= 0xD800 && c <= 0xDFFF) {
          // Only a whole surrogate pair is a character.
          char16_t low = 0;
          if (c > 0xDBFF || !Read(low) || low < 0xDC00 || low > 0xDFFF) {
            Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInAttribute,
                                                ShownCodeUnit(c));
            return false;
          }
          main_buffer_.WriteChar(c);
          main_buffer_.WriteChar(low);
          break;
        }
        if (text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInAttribute,
                                              HexCodeUnit(c, false));
          return false;
        }
        main_buffer_.WriteChar(c);
        break;
    }
    AppendQuotedRun<ScanPlainValueRun>(quote);
  }
  return false;
}

// A general entity reference in an attribute value that the entity table does not know.
bool XMLReader::ExpandAttributeEntityWF(const ReferenceResult& reference) {
  entity_raw_text_.clear();
  AppendReferenceRawText(reference, entity_raw_text_);
  if (!reference.prefix.empty() || !reference.semicolon || reference.name.empty()) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
    return false;
  }
  entity_name_.assign(reference.name);
  const InternalSubset* subset = Root().Subset();
  const DTDEntity* entity = subset != nullptr ? subset->FindGeneralEntity(entity_name_) : nullptr;
  if (entity == nullptr) {
    if (EntityDeclarationRequired()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
      return false;
    }
    // Declared perhaps where it is not read: the reference stays as written.
    main_buffer_.WriteString(entity_raw_text_);
    return true;
  }
  if (entity->Unparsed()) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgUnparsedEntityReference, entity_name_);
    return false;
  }
  if (entity->external) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgExternalEntityInAttribute, entity_name_);
    return false;
  }
  return AppendEntityTextWF(*entity, 0);
}

// Whether the entity's replacement text may be expanded here: not inside itself, not past
// the nesting bound, and within the expansion budget.
bool XMLReader::MayExpandEntityWF(const DTDEntity& entity) {
  const XMLReader& root = Root();
  for (const std::u16string& open : root.open_entities_) {
    if (open == entity.name) {
      Fail<XMLParseErrorInvalidCharacter>(kMsgEntityRecursion, entity.name);
      return false;
    }
  }
  if (root.open_entities_.size() >= kMaxEntityDepth) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgEntityNesting, entity.name);
    return false;
  }
  CountExpansion(entity.replacement_text.size());
  return !HasError();
}

bool XMLReader::AppendEntityTextWF(const DTDEntity& entity, int depth) {
  if (!MayExpandEntityWF(entity)) return false;
  XMLReader& root = Root();
  root.open_entities_.push_back(entity.name);
  const std::u16string& text = entity.replacement_text;
  const InternalSubset* subset = root.Subset();
  bool ok = true;
  std::u16string units;
  for (size_t i = 0; i < text.size() && ok; ++i) {
    const char16_t c = text[i];
    if (IsSpace(c)) {
      main_buffer_.WriteChar(u' ');
    } else if (c == u'<') {
      Fail<XMLParseErrorInvalidCharacter>(kMsgLessThanViaEntity, entity.name);
      ok = false;
    } else if (c != u'&') {
      main_buffer_.WriteChar(c);
    } else {
      const size_t end = text.find(u';', i + 1);
      if (end == std::u16string::npos) {
        Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity,
                                            std::u16string_view(text).substr(i));
        ok = false;
        break;
      }
      const std::u16string_view body = std::u16string_view(text).substr(i + 1, end - i - 1);
      i = end;
      units.clear();
      if (!body.empty() && body[0] == u'#') {
        if (!AppendCharReference(body, units)) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, body);
          ok = false;
        } else {
          main_buffer_.WriteString(units);
        }
        continue;
      }
      if (IsPredefinedEntity(body)) {
        const std::u16string* value = reader_settings_.EntityList().FindValue(body);
        if (value != nullptr) main_buffer_.WriteString(*value);
        continue;
      }
      const DTDEntity* inner = subset != nullptr ? subset->FindGeneralEntity(body) : nullptr;
      if (inner == nullptr) {
        if (EntityDeclarationRequired()) {
          Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, body);
          ok = false;
        } else {
          main_buffer_.WriteChar(u'&');
          main_buffer_.WriteString(body);
          main_buffer_.WriteChar(u';');
        }
      } else if (inner->Unparsed()) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgUnparsedEntityReference, inner->name);
        ok = false;
      } else if (inner->external) {
        Fail<XMLParseErrorInvalidCharacter>(kMsgExternalEntityInAttribute, inner->name);
        ok = false;
      } else {
        ok = AppendEntityTextWF(*inner, depth + 1);
      }
    }
  }
  root.open_entities_.pop_back();
  return ok && !HasError();
}

// ---------------------------------------------------------------------------------------
// References in content

// The reference after "&" in text. True when the text goes on (the replacement was
// appended to the main buffer); false when the text token must end here: after an error,
// or because a detour now delivers the entity's content or a skipped entity.
bool XMLReader::ExpandEntityWF() {
  if (!fragment_ && open_elements_.Empty()) {
    Fail<XMLParseErrorInvalidStructure>(kMsgOutsideDocumentElement, "A reference");
    return false;
  }
  if (TakeShortReference()) return true;
  ReferenceResult reference;
  if (AppendResolvedReference(reference)) return !HasError();
  entity_raw_text_.clear();
  AppendReferenceRawText(reference, entity_raw_text_);
  if (!reference.prefix.empty() || !reference.semicolon || reference.name.empty()) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
    return false;
  }
  entity_name_.assign(reference.name);
  const InternalSubset* subset = Root().Subset();
  const DTDEntity* entity = subset != nullptr ? subset->FindGeneralEntity(entity_name_) : nullptr;
  if (entity != nullptr && entity->Unparsed()) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgUnparsedEntityReference, entity_name_);
    return false;
  }
  if (entity == nullptr || entity->external) {
    if (entity == nullptr && EntityDeclarationRequired()) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
      return false;
    }
    // Never opened: the reference is delivered as a skipped entity.
    skipped_token_.token_name = entity_name_;
    skipped_token_.token_value.clear();
    skipped_token_.token_type = Type::kEntityReference;
    skipped_pending_ = true;
    detour_ = true;
    return false;
  }
  const std::u16string& text = entity->replacement_text;
  if (text.find(u'<') == std::u16string::npos && text.find(u'&') == std::u16string::npos &&
      text.find(u"]]>") == std::u16string::npos) {
    // Character data only: it joins the text around it.
    CountExpansion(text.size());
    if (HasError()) return false;
    main_buffer_.WriteString(text);
    return true;
  }
  StartEntityContent(*entity);
  return false;
}

bool XMLReader::StartEntityContent(const DTDEntity& entity) {
  if (!MayExpandEntityWF(entity)) return false;
  XMLReader& root = Root();
  if (!entity_reader_) entity_reader_ = std::make_unique<XMLReader>();
  XMLReader& sub = *entity_reader_;
  sub.reader_settings_.Assign(reader_settings_);
  sub.reader_settings_.SetBreakReading(text::XMLBreakReading::kNone);
  // The subset has made every line break of the text LF already; a CR left in it came from
  // a character reference and stays as it is.
  sub.reader_settings_.SetLineBreak(text::XMLLineBreak::kDoNotProcess);
  sub.reader_settings_.SetErrorHandling(text::TextReaderErrorHandling::kSilent);
  sub.fragment_ = true;
  sub.entity_root_ = &root;
  sub.InitXML(entity.replacement_text);
  sub.SetAttributeTokens(attribute_tokens_);
  root.open_entities_.push_back(entity.name);
  entity_reader_active_ = true;
  detour_ = true;
  return true;
}

void XMLReader::ReadEntityReferenceWF() {
  // Entities delivered as references (ExpandEntities off): those of the subset too, with
  // their replacement text as written; external ones with an empty value.
  XMLReaderToken& token = *reader_token_;
  if (!fragment_ && open_elements_.Empty()) {
    Fail<XMLParseErrorInvalidStructure>(kMsgOutsideDocumentElement, "A reference");
    return;
  }
  if (TakeResolvedEntityToken(token)) return;
  const InternalSubset* subset = Root().Subset();
  const bool named = !entity_name_.empty() && entity_name_[0] != u'#' &&
                     entity_raw_text_.size() == entity_name_.size() + 2;
  const DTDEntity* entity =
      named && subset != nullptr ? subset->FindGeneralEntity(entity_name_) : nullptr;
  if (entity != nullptr && entity->Unparsed()) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgUnparsedEntityReference, entity_name_);
    return;
  }
  if (entity == nullptr && (!named || EntityDeclarationRequired())) {
    Fail<XMLParseErrorInvalidCharacter>(text::messages::kInvalidEntity, entity_raw_text_);
    return;
  }
  token.token_name = entity_name_;
  if (entity != nullptr && !entity->external) {
    token.token_value = entity->replacement_text;
  } else {
    token.token_value.clear();
  }
  token.token_type = Type::kEntityReference;
}

// ---------------------------------------------------------------------------------------
// Markup of the prolog

void XMLReader::ReadDocTypeWF() {
  EmptyBuffer(main_buffer_);
  char16_t c = 0;
  bool more = true;
  for (const char16_t expected : std::u16string_view(u"DOCTYPE")) {
    more = Read(c);
    if (!more || c != expected) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, "<");
      return;
    }
  }
  if (fragment_ || doctype_seen_ || document_element_found_) {
    Fail<XMLParseErrorInvalidStructure>(kMsgDocTypePlace);
    return;
  }
  doctype_seen_ = true;
  auto fail_at = [&](bool at_end) {
    Fail<XMLParseErrorInvalidCharacter>(kMsgDocTypeSyntax,
                                        ShownCodeUnit(at_end ? 0 : c));
  };
  more = Read(c);
  if (!more || !IsSpace(c)) {
    fail_at(!more);
    return;
  }
  // The token holds what follows the first white space, as in the plain mode.
  auto skip_space = [&]() {
    bool space = false;
    while ((more = Read(c)) && IsSpace(c)) {
      main_buffer_.WriteChar(c);
      space = true;
    }
    return space;
  };
  skip_space();
  if (!more || !(text::IsNameStartChar(c) || (c >= 0xD800 && c <= 0xDB7F))) {
    fail_at(!more);
    return;
  }
  do {
    main_buffer_.WriteChar(c);
    doctype_name_.push_back(c);
  } while ((more = Read(c)) && (text::IsNameChar(c) || (c >= 0xD800 && c <= 0xDFFF)));
  if (more) reader_.UndoRead();
  auto read_literal = [&](bool pubid) {
    more = Read(c);
    if (!more || (c != u'"' && c != u'\'')) {
      fail_at(!more);
      return false;
    }
    const char16_t quote = c;
    main_buffer_.WriteChar(c);
    while ((more = Read(c)) && c != quote) {
      if (pubid ? !IsPubidChar(c) : text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
        Fail<XMLParseErrorInvalidCharacter>(pubid ? kMsgPubidChar : kMsgDocTypeSyntax,
                                            ShownCodeUnit(c));
        return false;
      }
      main_buffer_.WriteChar(c);
    }
    if (!more) {
      fail_at(true);
      return false;
    }
    main_buffer_.WriteChar(c);
    return true;
  };
  auto read_keyword = [&](std::u16string_view keyword) {
    for (const char16_t expected : keyword) {
      more = Read(c);
      if (!more || c != expected) {
        fail_at(!more);
        return false;
      }
      main_buffer_.WriteChar(c);
    }
    return true;
  };
  bool space = skip_space();
  if (more && space && (c == u'S' || c == u'P')) {
    reader_.UndoRead();
    const bool pub = c == u'P';
    if (!read_keyword(pub ? u"PUBLIC" : u"SYSTEM")) return;
    if (!skip_space()) {
      fail_at(!more);
      return;
    }
    reader_.UndoRead();
    if (!read_literal(pub)) return;
    if (pub) {
      if (!skip_space()) {
        fail_at(!more);
        return;
      }
      reader_.UndoRead();
      if (!read_literal(false)) return;
    }
    external_subset_ = true;
    skip_space();
  }
  if (more && c == u'[') {
    if (!subset_) subset_ = std::make_unique<InternalSubset>();
    subset_->SetStandalone(standalone_);
    subset_->SetHasExternalSubset(external_subset_);
    subset_->Clear();
    main_buffer_.WriteChar(u'[');
    bool ok = false;
    try {
      ok = subset_->Read(reader_);
    } catch (...) {
      main_buffer_.WriteString(subset_->Text());
      throw;
    }
    main_buffer_.WriteString(subset_->Text());
    main_buffer_.WriteChar(u']');
    if (!ok || HasError()) return;
    subset_read_ = true;
    skip_space();
  }
  if (!more || c != u'>') {
    fail_at(!more);
    return;
  }
  DeliverMainBuffer(Type::kDocType);
}

void XMLReader::ReadCommentWF() {
  char16_t c;
  for (int i = 0; i < 2; ++i) {
    if (!Read(c) || c != u'-') {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, "<");
      return;
    }
  }
  EmptyBuffer(main_buffer_);
  for (;;) {
    if (!Read(c)) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText,
                                          HexCodeUnit(0, false));
      return;
    }
    if (c == u'-') {
      char16_t next;
      if (!Read(next)) continue;  // the end, reported above
      if (next != u'-') {
        main_buffer_.WriteChar(c);
        reader_.UndoRead();
        continue;
      }
      if (!Read(next) || next != u'>') {
        Fail<XMLParseErrorInvalidCharacter>(kMsgDoubleHyphenInComment);
        return;
      }
      break;
    }
    if (c == u'\r' || c == u'\n') {
      ProcessLineBreak(c, reader_settings_, reader_, main_buffer_);
    } else if (text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, HexCodeUnit(c, false));
      return;
    } else {
      main_buffer_.WriteChar(c);
    }
  }
  DeliverMainBuffer(Type::kComment);
}

// The data of a processing instruction: c ended the target (white space or "?"). The white
// space after the target belongs to no data; line breaks are processed as in text.
void XMLReader::ReadProcessingInstructionContentWF(XMLReaderToken& token, char16_t c) {
  EmptyBuffer(main_buffer_);
  bool more = true;
  if (c == u'?') {
    if (!Read(c) || c != u'>') {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kStringInText,
                                          "<?" + platform::Utf16ToUtf8(token.token_name) + "?");
      return;
    }
    token.token_value.clear();
    return;
  }
  while ((more = Read(c)) && IsSpace(c)) {
  }
  while (more) {
    if (c == u'?') {
      char16_t next;
      if (!Read(next)) break;
      if (next == u'>') {
        token.token_value.assign(main_buffer_.View());
        return;
      }
      reader_.UndoRead();
      main_buffer_.WriteChar(c);
    } else if (c == u'\r' || c == u'\n') {
      ProcessLineBreak(c, reader_settings_, reader_, main_buffer_);
    } else if (text::GetXmlCharKind(c) == text::XmlCharKind::kInvalid) {
      Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, ShownCodeUnit(c));
      return;
    } else {
      main_buffer_.WriteChar(c);
    }
    more = Read(c);
  }
  Fail<XMLParseErrorInvalidCharacter>(text::messages::kCharacterInText, ShownCodeUnit(0));
}

}  // namespace tolvane::xml
