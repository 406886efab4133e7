// Every message text of the tokenizer family, in one place, so that the texts users see
// stay exactly the same wherever they are raised and can be reviewed together. Texts with
// "%s" or "%d" are filled with platform::Format only.
#pragma once

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::text::messages {

// Buffered read stream and memory views.
inline constexpr char kBufferedStreamNeedsStream[] =
    "The aStream parameter must be assigned when creating a buffered stream.";
// inline makes the array a single object shared by the translation units that include the header;
// constexpr alone would give each of them its own copy. The class name is part of the literal, so
// renaming a class in code does not change the text.
inline constexpr char kBufferedStreamCannotWrite[] = "You can't write to TBufferedReadStream";
inline constexpr char kVirtualMemoryStreamCannotWrite[] =
    "You cannot write to a TVirtualMemoryStream.";

// Text reader and parse errors.
inline constexpr char kUndoTwice[] =
    "Unsupported: you tried to run the undo function two times in a row.";
// The limit, 2^31 - 1, is written into the text instead of being filled in, so a change of the
// limit has to be made here too.
inline constexpr char kTextBufferFull[] =
    "The text buffer cannot hold more than 2147483647 characters.";
// Takes three integers and then a string: line, character, position, stub. The stub comes last, on
// a line of its own, so a long one does not push the numbers away.
inline constexpr char kReadingAt[] =
    "Reading at:\r\nLine: %d\r\nChar: %d\r\nPosition in source stub: %d\r\nSource stub:\r\n%s";
// The blank that ends the first piece matters, since adjacent literals are joined without a
// separator: dropping it would give "thedocument".
inline constexpr char kStreamCannotGoBack[] =
    "The encoding cannot change any more: the stream cannot go back to the start of the "
    "document.";
// Both placeholders are strings, so exchanged arguments would still format: the bytes come first,
// then the encoding name.
inline constexpr char kInvalidByteSequence[] =
    "The bytes \"%s\" are not a valid character in the encoding %s.";

// Lists and tables.
inline constexpr char kListIndexOutOfRange[] = "List index out of range.";
// Together with the list text above, it has no placeholder and so reports no index or size.
inline constexpr char kHashTableFull[] = "The hashed string table cannot grow any further.";

// XML tokenizer and DTD reader.
inline constexpr char kCharacterInText[] = "The character \"%s\" cannot occur in text.";
// The character is passed as a string, which leaves room for one that takes several bytes.
inline constexpr char kCharacterInElementHeader[] =
    "The character \"%s\" cannot occur in element header.";
inline constexpr char kCharacterInAttribute[] =
    "The character \"%s\" cannot occur in attribute.";
inline constexpr char kStringInText[] = "The string \"%s\" cannot occur in text.";
inline constexpr char kEntityValueNeedsQuotes[] =
    "\"%s\" entity value must be enclosed in quotes.";
inline constexpr char kInvalidEntity[] = "\"%s\" is not a valid entity.";
inline constexpr char kUnclosedElements[] = "There are unclosed elements in the document end.";
inline constexpr char kTooManyElementsClosed[] = "Too many elements closed.";
// The name in the closing tag comes first, then the element still open: "<a></b>" reads Close="b",
// open element="a".
inline constexpr char kWrongElementClosed[] =
    "Trying to close wrong element. Close=\"%s\", open element=\"%s\".";
inline constexpr char kInvalidElementName[] = "\"%s\" is not a valid element name.";
inline constexpr char kAttributeStart[] = "An attribute cannot start with the character \"%s\".";
inline constexpr char kEqualSignMustFollow[] = "Equal sign must follow the attribute \"%s\".";
inline constexpr char kAttributeValueNeedsQuotes[] =
    "\"%s\" attribute value must be enclosed in quotes.";

// XML writer (strict mode).
inline constexpr char kInvalidAttributeName[] = "\"%s\" is not a valid attribute name.";
inline constexpr char kInvalidPITarget[] = "\"%s\" is not a valid processing instruction target.";
inline constexpr char kInvalidPIContent[] =
    "\"%s\" is not a valid processing instruction content.";
inline constexpr char kInvalidCommentText[] = "\"%s\" is not a valid comment text.";
inline constexpr char kInvalidCDataText[] = "\"%s\" is not a valid CData text.";
inline constexpr char kInvalidText[] = "\"%s\" is not a valid text.";
// "U+" is already here, so the first argument is just the digits, made into a string by the
// caller; then come the encoding and the quoted text.
inline constexpr char kCharacterNotInEncoding[] =
    "The character U+%s cannot be written in the encoding %s: \"%s\".";
inline constexpr char kIndentLevelAfterWrite[] =
    "You can't set the IndentLevel after something has been already written to the document.";
// Arguments in order: attribute name, attribute value, element name. Three strings in a row give
// no warning when mixed up.
inline constexpr char kAttributeAfterHeaderFinished[] =
    "You can't add an attribute %s=\"%s\" when the element header (\"%s\") has been finished.";

// Pooled DOM.
inline constexpr char kInsertFromOtherDocument[] =
    "You can't insert a node from a different XML document.";
inline constexpr char kAppendFromOtherDocument[] =
    "You can't append a node from a different XML document.";
inline constexpr char kParentMustBeNil[] = "Parent node must be nil.";
inline constexpr char kInsertSameNode[] = "Node to insert and reference node can't be equal.";
inline constexpr char kInsertBeforeNonChild[] =
    "You can't insert node before a node that is not a child of current node.";
inline constexpr char kDeleteNonChild[] =
    "You can't delete a node that is not a child of current node.";
inline constexpr char kCannotSetText[] =
    "You can't set the text property of this node. Use NodeValue instead.";
inline constexpr char kXPathEmpty[] = "XPath cannot be empty.";
inline constexpr char kXPathNotSupported[] = "XPath is not supported.";
inline constexpr char kNodeNameEmpty[] = "Node name cannot be empty.";
inline constexpr char kNodeNotFound[] = "Node not found.";
inline constexpr char kNodeMustBeDocumentOrElement[] =
    "Node must be a DOMDocument or an element.";
inline constexpr char kEntityNameNotFound[] = "The entity name \"%s\" was not found.";

}  // namespace tolvane::text::messages
