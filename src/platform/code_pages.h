// Conversion between Windows-numbered code pages and UTF-16. UTF-8 and UTF-16 (both byte
// orders) use our own code; every other code page goes through glibc's iconv. The system
// default 8-bit code page of this platform is UTF-8 (65001) whatever the locale says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/build_variant.h"
#include "platform/exception.h"

namespace TOLVANE_NAMESPACE::platform {

inline constexpr uint32_t kCodePageUtf16LE = 1200;
inline constexpr uint32_t kCodePageUtf16BE = 1201;
inline constexpr uint32_t kCodePageUtf7 = 65000;
inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageUsAscii = 20127;

// Raised when a code page cannot be converted on this machine.
TOLVANE_EXCEPTION(CodePageError, Exception);

uint32_t SystemDefaultCodePage();  // 65001

// The iconv name for a Windows code page number, or nullptr when the table lacks it.
const char* IconvNameOfCodePage(uint32_t code_page);
// Whether conversions for this code page can be made here (own code or iconv).
bool IsCodePageSupported(uint32_t code_page);
// The code page number for an encoding name ("UTF-8" -> 65001, "windows-1251" -> 1251,
// "ISO-8859-1" -> 28591), ignoring letter case; 0 for an empty or unknown name.
uint32_t CodePageFromName(std::string_view name);

// A reusable converter for one code page. Invalid input never fails: bytes that do not
// decode become U+FFFD, characters that do not encode become '?'.
class CodePageConverter {
 public:
  virtual ~CodePageConverter() = default;
  // Throws CodePageError when the code page is not supported.
  static std::unique_ptr<CodePageConverter> Create(uint32_t code_page);

  // A converter for an encoding name: a name of CodePageFromName gives the converter of its
  // code page, any other name that iconv knows one of code page 0 that carries the name.
  // nullptr for a name that neither knows, one that is not an encoding name (a letter, then
  // letters, digits, ".", "_" and "-"), or an encoding that does not read ASCII as ASCII
  // (the bytes of an XML declaration would not survive a switch to it).
  static std::unique_ptr<CodePageConverter> CreateByName(std::string_view name);

  uint32_t CodePage() const { return code_page_; }
  // The name a converter of code page 0 was made by; empty otherwise.
  const std::string& Name() const { return name_; }
  // Appends the UTF-16 text of bytes to out.
  virtual void ToUtf16(std::string_view bytes, std::u16string& out) = 0;
  // Appends the bytes of text to out.
  virtual void FromUtf16(std::u16string_view text, std::string& out) = 0;
  // Whether the character (a code point, not a surrogate half) has bytes in this code page
  // rather than the '?' stand-in.
  virtual bool CanEncode(char32_t code_point) = 0;

 protected:
  explicit CodePageConverter(uint32_t code_page) : code_page_(code_page) {}
  uint32_t code_page_;
  std::string name_;
};

// One-shot conversions (throw CodePageError for an unsupported code page).
std::u16string MultiByteToWide(uint32_t code_page, std::string_view bytes);
std::string WideToMultiByte(uint32_t code_page, std::u16string_view text);

// Plain conversions of UTF-8 and UTF-16 (the decoding through platform/utf8.h). Each
// maximal subpart of an ill-formed sequence becomes one U+FFFD; lone surrogates become
// U+FFFD when encoded.
void AppendUtf8ToUtf16(std::string_view bytes, std::u16string& out);
void AppendUtf16ToUtf8(std::u16string_view text, std::string& out);
std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace tolvane::platform
