/*
 * Turns a UTF-16 code unit into the text that an error message shows: a visible one as itself in
 * UTF-8, anything else as hexadecimal digits.
 */
#include "tokenizer/reader/xml_reader_messages.h"

#include <string_view>

#include "platform/code_pages.h"

namespace TOLVANE_NAMESPACE::xml {

std::string HexCodeUnit(char16_t c, bool with_prefix) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = with_prefix ? "0x" : "";
  // The highest digit comes first: 0x3C gives 0, 0, 3, C.
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(c >> shift) & 0xF]);
  return text;
}

std::string CodeUnitText(char16_t c) { return platform::Utf16ToUtf8(std::u16string_view(&c, 1)); }

std::string ShownCodeUnit(char16_t c) {
  const bool visible = (c > 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c < 0xD800) ||
                       (c >= 0xE000 && c < 0xFFFE);
  return visible ? CodeUnitText(c) : HexCodeUnit(c, true);
}

}  // namespace tolvane::xml
