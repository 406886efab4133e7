// The message of the entity-expansion limit and the helpers that turn a code unit into the
// argument that the tokenizer's messages show. Every other message text of the tokenizer
// family lives in tokenizer/text/xml_messages.h.
#pragma once

#include <string>

namespace tolvane::xml {

inline constexpr char kMsgEntityExpansionLimit[] = "The entity expansion limit was exceeded.";

// The code unit as four upper-case hexadecimal digits, with "0x" in front when asked.
std::string HexCodeUnit(char16_t c, bool with_prefix);
// The code unit as UTF-8 text (a lone surrogate half becomes U+FFFD).
std::string CodeUnitText(char16_t c);

}  // namespace tolvane::xml
