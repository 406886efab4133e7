// The shared XML enumerations, texts and errors as the pooled DOM names them, and the
// few small helpers its units share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/build_variant.h"
#include "platform/code_pages.h"
#include "platform/exception.h"
#include "platform/format.h"
#include "tokenizer/text/xml_chars.h"

namespace TOLVANE_NAMESPACE::pdom {

using text::kXmlnsPrefix;
using text::kXmlPrefix;
using text::kXmlSpaceAttr;
using text::XMLChildType;
using text::XMLDOMException;
using text::XMLIndentType;
using text::XMLNodeType;
using text::XMLPreserveWhiteSpace;
using text::XMLWhiteSpaceHandling;
using ListError = platform::ListIndexError;

inline constexpr uint16_t kUtf8CodePage = 65001;

inline std::string ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Document or expression text quoted in a message: cut to a readable length with "..." and
// its control characters escaped, so that a hostile name cannot make a megabyte-long or
// terminal-garbling error line.
inline std::string MessageText(std::u16string_view text) {
  return platform::MessageText(platform::Utf16ToUtf8(text));
}

// Without the leading and trailing code units below 33 (space and control characters).
inline std::u16string_view TrimControl(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] < 33) ++begin;
  while (end > begin && text[end - 1] < 33) --end;
  return text.substr(begin, end - begin);
}

}  // namespace tolvane::pdom
