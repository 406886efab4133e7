// The messages of the reader's own limits and of the well-formedness level, and the helpers
// that turn a code unit into the argument that the tokenizer's messages show. Every other
// message text of the tokenizer family lives in tokenizer/text/xml_messages.h.
#pragma once

#include <string>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::xml {

inline constexpr char kMsgEntityExpansionLimit[] = "The entity expansion limit was exceeded.";
inline constexpr char kMsgOpenNamesLimit[] =
    "The names of the open elements exceed the reader's limit of 4294967295 characters.";

// The well-formedness level (WellFormed).
inline constexpr char kMsgNoDocumentElement[] = "The document has no document element.";
inline constexpr char kMsgSecondDocumentElement[] =
    "The element \"%s\" cannot follow the document element.";
inline constexpr char kMsgOutsideDocumentElement[] =
    "%s cannot occur outside the document element.";
inline constexpr char kMsgXMLDeclarationNotAtStart[] =
    "The XML declaration can only stand at the very start of the document.";
inline constexpr char kMsgReservedPITarget[] =
    "\"%s\" is reserved and cannot be a processing instruction target.";
inline constexpr char kMsgDeclarationAttribute[] =
    "\"%s\" cannot occur at this place of the XML declaration.";
inline constexpr char kMsgDeclarationVersionMissing[] =
    "The XML declaration must begin with the version.";
inline constexpr char kMsgDeclarationValue[] =
    "\"%s\" is not a valid value of \"%s\" in the XML declaration.";
inline constexpr char kMsgEncodingContradicts[] =
    "The declared encoding \"%s\" contradicts the encoding of the document (%s).";
inline constexpr char kMsgDuplicateAttribute[] =
    "The attribute \"%s\" occurs twice in the element header.";
inline constexpr char kMsgAttributesNeedSpace[] =
    "White space must separate the attribute \"%s\" from the next one.";
inline constexpr char kMsgDoubleHyphenInComment[] = "The string \"--\" cannot occur in a comment.";
inline constexpr char kMsgDocTypePlace[] = "The document type declaration cannot occur here.";
inline constexpr char kMsgDocTypeSyntax[] =
    "The character \"%s\" cannot occur in the document type declaration.";
inline constexpr char kMsgPubidChar[] = "The character \"%s\" cannot occur in a public identifier.";
inline constexpr char kMsgEntityRecursion[] = "The entity \"%s\" refers to itself.";
inline constexpr char kMsgEntityNesting[] = "Entities are nested too deeply at \"%s\".";
inline constexpr char kMsgInEntity[] = "%s (in the replacement text of the entity \"%s\")";
inline constexpr char kMsgExternalEntityInAttribute[] =
    "The external entity \"%s\" cannot be referenced in an attribute value.";
inline constexpr char kMsgUnparsedEntityReference[] =
    "The unparsed entity \"%s\" cannot be referenced.";
inline constexpr char kMsgLessThanViaEntity[] =
    "The entity \"%s\" puts the character \"<\" into an attribute value.";

// How a message shows a character. The tokenizer's messages have their forms per place: in
// text "0x" and four upper-case hexadecimal digits (0x0001), in attribute values and in
// comments, CDATA sections and document type declarations the four digits alone (003C, and
// 0000 for the end of the input there), and a markup character as itself ("<"). Where the
// well-formedness level or the internal subset fails on what the plain reader fails on too,
// it gives the plain reader's message and form, so one document fails alike in both modes.
// Every message of their own shows the character with ShownCodeUnit.

// The code unit as four upper-case hexadecimal digits, with "0x" in front when asked.
std::string HexCodeUnit(char16_t c, bool with_prefix);
// The code unit as UTF-8 text (a lone surrogate half becomes U+FFFD).
std::string CodeUnitText(char16_t c);
// A visible character as itself; anything else (white space, controls, surrogate halves,
// non-characters, the end of the input as code unit 0) in the text form, 0x0001.
std::string ShownCodeUnit(char16_t c);

}  // namespace tolvane::xml
