// The internal subset of a document type declaration, read whole and checked for the
// well-formedness rules of XML 1.0 (fifth edition): every markup declaration is parsed for
// its syntax, parameter-entity references between declarations are expanded (internal ones)
// or noted (external and undeclared ones, which are never opened), and what a non-validating
// processor needs later is kept: general and parameter entities, attribute declarations with
// their normalised defaults, notations, and the raw text of the subset.
//
// The subset is read from a text reader standing just after the "[" of the DOCTYPE; Read
// consumes everything up to and including the "]" that ends the subset. The first violation
// becomes the reader's parse error (an XMLParseErrorInvalidCharacter at the reader's position)
// under the reader's error handling, so a raising reader throws from Read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/build_variant.h"
#include "tokenizer/text/hashed_strings.h"
#include "tokenizer/text/text_reader.h"

namespace TOLVANE_NAMESPACE::xml {

enum class DTDAttributeType {
  kCDATA,
  kID,
  kIDREF,
  kIDREFS,
  kENTITY,
  kENTITIES,
  kNMTOKEN,
  kNMTOKENS,
  kNotation,
  kEnumeration
};

enum class DTDDefaultKind { kRequired, kImplied, kFixed, kValue };

struct DTDAttribute {
  std::u16string name;
  DTDAttributeType type = DTDAttributeType::kCDATA;
  DTDDefaultKind kind = DTDDefaultKind::kImplied;
  // kFixed and kValue: the default after attribute-value normalisation for the declared type
  // (references expanded, white space folded, and for every type but CDATA trimmed and
  // collapsed). A reference to an entity that could not be resolved without the external
  // subset stays as written.
  std::u16string default_value;
  // kNotation and kEnumeration: the names or name tokens between the parentheses.
  std::vector<std::u16string> values;
};

struct DTDEntity {
  std::u16string name;
  bool parameter = false;
  bool external = false;  // declared with SYSTEM or PUBLIC: never opened
  // Internal entities: the literal with character references replaced and line breaks
  // normalised to LF; general entity references are kept as written.
  std::u16string replacement_text;
  std::u16string system_id;
  std::u16string public_id;  // PUBLIC: white space normalised (trimmed, runs to one space)
  std::u16string notation;   // non-empty: an unparsed entity (general entities only)
  bool Unparsed() const { return !notation.empty(); }
};

struct DTDNotation {
  std::u16string name;
  std::u16string system_id;
  std::u16string public_id;  // white space normalised, as for entities
  // Which identifiers the declaration has: SYSTEM gives a system id, PUBLIC a public id and
  // perhaps a system id (both may be empty literals).
  bool has_system_id = false;
  bool has_public_id = false;
};

// The attribute-list declarations of one element, merged in order; for an attribute declared
// twice the first declaration counts.
struct DTDElementAttributes {
  std::u16string element;
  std::vector<DTDAttribute> attributes;
};

class InternalSubset {
 public:
  InternalSubset();
  InternalSubset(const InternalSubset&) = delete;
  InternalSubset& operator=(const InternalSubset&) = delete;

  // What the document says around the subset, set before Read: standalone="yes" in the XML
  // declaration, and an external subset named by the DOCTYPE. Both decide whether references
  // to undeclared entities are errors and whether declarations after an unread parameter
  // entity are taken (XML 1.0 sections 4.1 and 5.1). Clear keeps them.
  void SetStandalone(bool value) { standalone_ = value; }
  bool Standalone() const { return standalone_; }
  void SetHasExternalSubset(bool value) { has_external_subset_ = value; }
  bool HasExternalSubset() const { return has_external_subset_; }

  // Forgets every declaration and the text.
  void Clear();

  // Reads the subset from just after "[" to just after the "]" that ends it. True when it is
  // well-formed; false once the first violation is the reader's parse error (when the reader
  // raises, the exception leaves Read instead). Either way Text() holds what was read.
  bool Read(text::TextReader& reader);

  // The subset as it stands in the document between "[" and "]" (neither included), line
  // breaks as written, whole even when it spans many decoded blocks.
  const std::u16string& Text() const { return text_; }

  // Declared entities; the first declaration of a name counts. The five predefined
  // entities are found only when the subset declares them.
  const DTDEntity* FindGeneralEntity(std::u16string_view name) const;
  const DTDEntity* FindParameterEntity(std::u16string_view name) const;
  int32_t GeneralEntityCount() const { return static_cast<int32_t>(general_entities_.size()); }
  const DTDEntity& GeneralEntity(int32_t index) const { return general_entities_[index]; }

  // The declared attributes of an element in declaration order, or nullptr.
  const std::vector<DTDAttribute>* AttributesOf(std::u16string_view element) const;
  const DTDAttribute* FindAttribute(std::u16string_view element,
                                    std::u16string_view attribute) const;
  // True when some element has an attribute with a default (kFixed or kValue), and so
  // start tags may need defaults added.
  bool HasAttributeDefaults() const { return has_attribute_defaults_; }

  const DTDNotation* FindNotation(std::u16string_view name) const;
  // The declared notations in declaration order; the first declaration of a name counts.
  int32_t NotationCount() const { return static_cast<int32_t>(notations_.size()); }
  const DTDNotation& Notation(int32_t index) const { return notations_[index]; }

  // Some parameter-entity reference occurred in the subset (expanded or not).
  bool HasParameterEntityReferences() const { return has_pe_references_; }
  // Some parameter-entity reference was not read (external or undeclared); unless the
  // document is standalone the entity and attribute-list declarations after it were checked
  // but not kept.
  bool HasUnreadParameterEntityReferences() const { return has_unread_pe_references_; }
  // The rule "Entity Declared" is a well-formedness constraint: a reference to an entity
  // that is neither declared nor predefined is an error. It is when the document is
  // standalone, or when it has neither an external subset nor parameter-entity references.
  bool EntityDeclarationRequired() const {
    return standalone_ || (!has_external_subset_ && !has_pe_references_);
  }

 private:
  class Parser;
  friend class Parser;

  bool standalone_ = false;
  bool has_external_subset_ = false;
  bool has_pe_references_ = false;
  bool has_unread_pe_references_ = false;
  bool has_attribute_defaults_ = false;
  std::u16string text_;
  std::vector<DTDEntity> general_entities_;
  std::vector<DTDEntity> parameter_entities_;
  std::vector<DTDElementAttributes> element_attributes_;
  std::vector<DTDNotation> notations_;
  text::HashedStrings general_names_;
  text::HashedStrings parameter_names_;
  text::HashedStrings element_names_;
  text::HashedStrings notation_names_;
  // Element name, code unit 0 and attribute name, for the elements with many attributes.
  struct AttributeRef {
    int32_t element;
    int32_t attribute;
  };
  text::HashedStrings attribute_keys_;
  std::vector<AttributeRef> attribute_refs_;
  mutable std::u16string lookup_key_;
};

// Attribute-value normalisation for a declared type other than CDATA (XML 1.0 section 3.3.3):
// value has had references replaced and white space turned into spaces; leading and trailing
// spaces go and every run of spaces becomes one.
void CollapseAttributeSpaces(std::u16string& value);
// The code point that a character reference's digits give; false when they name no XML
// character.
bool DecodeCharRef(std::u16string_view digits, bool hex, char32_t& out);
// The code point in UTF-16, a surrogate pair beyond the Basic Multilingual Plane.
void AppendCodePoint(char32_t cp, std::u16string& out);
inline bool IsTokenizedAttributeType(DTDAttributeType type) {
  return type != DTDAttributeType::kCDATA;
}

}  // namespace tolvane::xml
