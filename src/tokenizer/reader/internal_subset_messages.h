// The message texts of the internal-subset reader, beside the unit so that they can be
// reviewed together; the texts it shares with the tokenizer stay in
// tokenizer/text/xml_messages.h. Texts with "%s" are filled with platform::Format only.
#pragma once

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::xml::dtd_messages {

// The character (ShownCodeUnit: "<", "0x0001") and where it stands.
inline constexpr char kCharacterIn[] = "The character \"%s\" cannot occur in %s.";
inline constexpr char kStringIn[] = "The string \"%s\" cannot occur in %s.";
inline constexpr char kWhiteSpaceRequired[] = "White space is required before \"%s\" in %s.";
inline constexpr char kInvalidDeclaration[] = "\"<!%s\" is not a valid markup declaration.";
inline constexpr char kInvalidKeyword[] = "\"%s\" is not a valid keyword in %s.";
inline constexpr char kSubsetNotClosed[] = "The internal subset is not closed.";
inline constexpr char kConditionalSection[] =
    "Conditional sections cannot occur in internal subset.";
inline constexpr char kReferenceInDeclaration[] =
    "Parameter-entity references cannot occur within declarations of internal subset.";
inline constexpr char kPartialDeclaration[] =
    "The parameter entity \"%s\" does not hold whole declarations.";
inline constexpr char kRecursiveEntity[] = "The entity \"%s\" refers to itself.";
inline constexpr char kUndeclaredEntity[] = "The entity \"%s\" is not declared.";
inline constexpr char kUnparsedParameterEntity[] =
    "The parameter entity \"%s\" cannot have a notation.";
inline constexpr char kExternalEntityInAttribute[] =
    "The external entity \"%s\" cannot occur in attribute value.";
inline constexpr char kUnparsedEntityInAttribute[] =
    "The unparsed entity \"%s\" cannot occur in attribute value.";
inline constexpr char kLessThanThroughEntity[] =
    "The entity \"%s\" puts the character \"<\" into attribute value.";

// Where a character stands, the last argument of kCharacterIn, kStringIn and the others.
inline constexpr char kInSubset[] = "internal subset";
inline constexpr char kInElementDeclaration[] = "element declaration";
inline constexpr char kInContentModel[] = "content model";
inline constexpr char kInAttributeListDeclaration[] = "attribute-list declaration";
inline constexpr char kInAttributeDefault[] = "attribute default";
inline constexpr char kInEntityDeclaration[] = "entity declaration";
inline constexpr char kInEntityValue[] = "entity value";
inline constexpr char kInNotationDeclaration[] = "notation declaration";
inline constexpr char kInPublicId[] = "public identifier";
inline constexpr char kInSystemId[] = "system identifier";
inline constexpr char kInComment[] = "comment";
inline constexpr char kInProcessingInstruction[] = "processing instruction";
inline constexpr char kInReference[] = "parameter-entity reference";

}  // namespace tolvane::xml::dtd_messages
