// Test helper: renders tokens as short UTF-8 lines ("Attribute a [1]") so that a whole token
// sequence can be compared with one expectation.
#pragma once

#include <string>
#include <vector>

#include "platform/code_pages.h"
#include "tokenizer/reader/xml_reader.h"

namespace TOLVANE_NAMESPACE::xml::testing {

inline const char* TokenTypeName(XMLReaderTokenType type) {
  static const char* const kNames[] = {"DocumentStart",
                                       "OpenXMLDeclaration",
                                       "XMLDeclarationAttribute",
                                       "FinishXMLDeclarationClose",
                                       "OpenElement",
                                       "Attribute",
                                       "FinishOpenElement",
                                       "FinishOpenElementClose",
                                       "CloseElement",
                                       "Text",
                                       "EntityReference",
                                       "CData",
                                       "Comment",
                                       "ProcessingInstruction",
                                       "DocType"};
  return kNames[static_cast<int>(type)];
}

inline std::string Describe(const XMLReaderToken& token) {
  std::string line = TokenTypeName(token.token_type);
  if (!token.token_name.empty()) line += " " + platform::Utf16ToUtf8(token.token_name);
  if (!token.token_value.empty()) line += " [" + platform::Utf16ToUtf8(token.token_value) + "]";
  return line;
}

// Every token until ReadNextToken returns false; a parse error adds "ERROR <reason>".
inline std::vector<std::string> ReadAll(XMLReader& reader) {
  std::vector<std::string> lines;
  XMLReaderToken* token = nullptr;
  while (reader.ReadNextToken(token)) lines.push_back(Describe(*token));
  if (reader.ParseError()) lines.push_back("ERROR " + reader.ParseError()->Reason());
  return lines;
}

}  // namespace tolvane::xml::testing
