// tolvane: the compact XML document - a small one-pass XML parser over 8-bit strings, in
// SAX mode (events only) and DOM mode (a tree of node objects). CMake target
// tolvane::compactxml, pkg-config package tolvane-compactxml.
//
// Strings
//   Names, text and attribute values are std::string holding the document's own bytes
//   in the encoding it declares (Encoding() tells which); references are decoded unless
//   the parse options say otherwise. Nothing is converted to UTF-16; see
//   tolvane/platform.h for the conversion helpers when you need them.
//
// Errors: exceptions
//   Unlike the tokenizer family, a malformed document is an exception:
//   compact::XMLDocError "Xml Parse error" (for unbalanced tags, unquoted attributes,
//   unterminated markup, elements left open). The message carries no position;
//   XMLDocument::ParseErrorOffset() is the byte offset of the markup the load failed in
//   (-1 when the last load did not fail that way). Node operations throw XMLDocError as
//   well ("No active document", "The parameter is incorrect", "Only one top level element
//   is allowed in an XML document"); streams throw FileOpenError / ReadError.
//
// Loading (XMLDocument::LoadFromStream/LoadFromFile/LoadFromXML(input, sax_mode))
//   sax_mode true: only the events fire (SetOnParseStartElement, SetOnParseEndElement,
//   SetOnParseText, SetOnParseCData, SetOnParseComment, SetOnParseProcessingInstruction,
//   with the element path, name and an attribute list valid during the call) and the
//   document is inactive afterwards. sax_mode false: the events fire and the tree is
//   built; Node() is the document node, DocumentElement() the root element (null if none).
//   Tolerant by design: it checks balanced tags and quoted attributes, not names or
//   characters.
//
// Nodes
//   The tree owns its nodes: a node returned by AddChild, DocumentElement, ChildNodes()->
//   Nodes(i) ... lives until it is removed from the tree or the document is cleared,
//   reloaded or destroyed. CreateNode/CreateElement return std::unique_ptr: yours until you
//   insert it. Lookups that find nothing return null, or an empty string (GetAttribute;
//   HasAttribute tells them apart).
//
// Saving (SaveToStream, SaveToFile, SaveToXML): the tree as markup, with CR LF line breaks
//   where the document indents (SetOptions kNodeAutoIndent, SetNodeIndentStr).
#pragma once

#include "compactxml/compact_string.h"
#include "compactxml/string_list.h"
#include "compactxml/xml_document.h"
#include "compactxml/xml_node.h"
#include "tolvane/platform.h"
