// tolvane: the tokenizer family - an encoding-aware pull tokenizer, a SAX parser, an XML
// writer and the pooled DOM with XPath. CMake target tolvane::tokenizer, pkg-config
// package tolvane-tokenizer. Text is UTF-16 throughout (see tolvane/platform.h for the
// string types and their conversion).
//
// Errors: values first
//   A document that is not well-formed is not an exception by default. Every load and
//   parse (SAXParser::ParseStream/ParseFile/ParseXML..., XMLDocument::LoadFromStream/
//   LoadFromFile/LoadFromXML...) returns false and leaves a text::TextParseError in
//   ParseError(): Reason() (UTF-8), Line() (from 1), LinePos() (the column, from 1, in
//   code units) and the source excerpt. ParseError() is null after a load that succeeded.
//   ReaderSettings().SetErrorHandling(text::TextReaderErrorHandling::kRaise) makes the same
//   error a text::TextReaderException (or one of its kinds) instead. What is not about
//   the document is always thrown: FileOpenError for a file that cannot be opened,
//   ReadError for a stream that fails, XMLDOMException for a misused node operation,
//   xml::XmlWriterException when saving cannot write what the node holds.
//
// Reading
//   The encoding is the byte-order mark's, else the XML declaration's, else UTF-8; a
//   forced encoding argument overrides both. ReaderSettings() chooses how strict reading
//   is: SetStrictXML(true) (default) rejects malformed markup, SetWellFormed(true) adds
//   the XML 1.0 well-formedness checks of the internal subset and attribute defaults.
//   External entities are never opened. SetBreakReading(kAfterDocumentElement) (the
//   default) stops after the document element.
//
// SAX (xml::SAXParser)
//   Handlers are std::function members set with SetOnStartElement, SetOnEndElement,
//   SetOnCharacters, SetOnComment, SetOnProcessingInstruction, SetOnStartDocument and
//   SetOnEndDocument. The strings and the SAXAttributes passed to a handler are valid only
//   during the call: copy what you keep. StopParsing() from a handler ends the parse
//   after the current token (the parse still returns true).
//
// Pooled DOM (pdom::XMLDocument, pdom::XMLNode)
//   - Nodes are XMLNode* records that the document owns, kept in blocks of 1024. A node
//     pointer stays valid until the node is deleted (DeleteSelf, DeleteChild, ...), or the
//     document is cleared, reloaded or destroyed. Never delete a node yourself; a node
//     removed from the tree (RemoveChild) still belongs to the document.
//   - Node() is the document node; DocumentElement() the root element or null.
//   - Lookups that find nothing return null (FindChild, GetAttributeNode, FirstChild,
//     NextSibling ...), false (the Find... forms with an out argument) or an empty string
//     (GetAttribute, use HasAttribute to tell), or the default you pass (GetAttributeDef).
//   - SelectNodes(xpath) returns a std::shared_ptr<XMLNodeList> that is never null: nothing
//     found is an empty list. The list holds node pointers with the lifetime above. The
//     subset: paths of steps separated by / and //, unions with |, names and *, @name and
//     @*, node(), text(), . and .., and one predicate per step: [n], [last()],
//     [last()-n], [@name], [@name='value']. Anything else (functions such as count(),
//     axes, other node tests) throws pdom::XmlXPathInvalidString; an empty expression
//     throws XMLDOMException.
//   - Saving (SaveToStream, SaveToFile, XML(), XML_UTF8()) uses WriterSettings(): the
//     encoding of the declaration (or the code page), SetIndentType (none, flat, indent),
//     SetLineBreak (CR LF by default; LF, CR or as read), SetWriteBOM. SaveToFile writes a
//     temporary file and replaces the target only when the save has succeeded.
//
// XML writer (xml::XMLWriter) writes markup to a stream with escaping and indentation,
// through the same writer settings; invalid names or text throw XmlWriterInvalidString.
#pragma once

#include "tokenizer/pdom/node_lists.h"
#include "tokenizer/pdom/xml_document.h"
#include "tokenizer/pdom/xml_node.h"
#include "tokenizer/pdom/xml_xpath.h"
#include "tokenizer/reader/sax_parser.h"
#include "tokenizer/reader/xml_reader.h"
#include "tokenizer/reader/xml_reader_settings.h"
#include "tokenizer/reader/xml_writer.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"
#include "tolvane/platform.h"
