/*
 * Converts between bytes and UTF-16 text, and picks the encoding object for a name, a code page
 * number or a byte-order mark. A name goes through the alias table to a number; the number gives a
 * shared instance if one stands for it, otherwise a new CodePageEncoding that the returned handle
 * owns. Names outside the table can be tried with the platform's converters. Shared instances are
 * recognized by address, which is how a handle knows what it must not delete.
 */
#include "tokenizer/text/encodings.h"

#include <cstring>
#include <string>

#include "platform/ascii_case.h"
#include "platform/code_pages.h"
#include "platform/utf8.h"

namespace TOLVANE_NAMESPACE::text {

// Scanned from the top both from name to number and back. No row may use number 0, which means not
// found. The count is fixed in the header: a row removed without lowering it leaves an entry with
// number 0 and an empty name.
const CodePageAlias kCodePageAliases[kCodePageAliasCount] = {
    {1250, u"windows-1250"}, {1251, u"windows-1251"}, {1252, u"windows-1252"},
    {1253, u"windows-1253"}, {1254, u"windows-1254"}, {1255, u"windows-1255"},
    {1256, u"windows-1256"}, {1257, u"windows-1257"}, {1258, u"windows-1258"},
    {28591, u"iso-8859-1"},  {28592, u"iso-8859-2"},  {28593, u"iso-8859-3"},
    {28594, u"iso-8859-4"},  {28595, u"iso-8859-5"},  {28596, u"iso-8859-6"},
    {28597, u"iso-8859-7"},  {28598, u"iso-8859-8"},  {28599, u"iso-8859-9"},
    {28603, u"iso-8859-13"}, {28605, u"iso-8859-15"}, {50220, u"iso-2022-jp"},
    {51932, u"euc-jp"},      {20866, u"koi8-r"},      {21866, u"koi8-u"},
    {437, u"ibm437"},        {850, u"ibm850"},        {852, u"ibm852"},
    {866, u"cp866"},         {874, u"windows-874"},   {932, u"shift-jis"},
    {20127, u"us-ascii"},    {1200, u"utf-16"},       {1201, u"utf-16be"},
    {65000, u"utf-7"},       {65001, u"utf-8"},
};

// --- UTF-8 ----------------------------------------------------------------------------------

namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

// out needs room for bytes.size() units, which is enough for valid text: a sequence of one to
// three bytes gives one unit and one of four bytes gives two.
int64_t DecodeUtf8(std::string_view bytes, char16_t* out, bool strict) {
  const platform::Utf8DecodeResult r =
      platform::DecodeUtf8(bytes.data(), bytes.size(), out,
                           strict ? platform::Utf8Errors::kStop : platform::Utf8Errors::kReplace);
  return r.invalid != 0 ? -1 : static_cast<int64_t>(r.written);
}

Utf8Encoding::Utf8Encoding(bool strict) : strict_(strict) {}

void Utf8Encoding::Decode(std::string_view bytes, std::u16string& out) const {
  // Growing the string only up to the block's byte count keeps a reused string from
  // reallocating once it has held the largest block.
  out.resize(bytes.size());
  const int64_t n = DecodeUtf8(bytes, out.data(), strict_);
  // A result of -1 empties out, so text decoded before the invalid sequence is not returned
  // either. Otherwise the surplus is cut: the bytes C3 A9 get two units, one is written, and the
  // size becomes 1.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
}

void Utf8Encoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  platform::AppendUtf16ToUtf8(text, out);
}

std::string_view Utf8Encoding::Preamble() const { return std::string_view("\xEF\xBB\xBF", 3); }

// --- UTF-16 ---------------------------------------------------------------------------------

Utf16Encoding::Utf16Encoding(bool big_endian) : big_endian_(big_endian) {}

void Utf16Encoding::Decode(std::string_view bytes, std::u16string& out) const {
  const size_t units = bytes.size() / 2;
  // An odd count gets one extra unit: 5 bytes make two units and a final U+FFFD. No byte is
  // carried over to the next call, so split input must be cut at even offsets.
  out.resize(units + bytes.size() % 2);
  if (big_endian_) {
    // Unsigned bytes keep values of 80 and above from being sign-extended where char is signed,
    // which would spoil the upper bits when the two are joined. The bytes 30 42 give 0x3042.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    }
  } else {
    // Relies on a little-endian host, where the bytes already lie as code units; memcpy also copes
    // with bytes at an odd address.
    std::memcpy(out.data(), bytes.data(), units * 2);
  }
  if (bytes.size() % 2) out[units] = kReplacement;
}

void Utf16Encoding::Encode(std::u16string_view text, std::string& out) const {
  out.resize(text.size() * 2);
  if (big_endian_) {
    for (size_t i = 0; i < text.size(); ++i) {
      out[2 * i] = static_cast<char>(text[i] >> 8);
      out[2 * i + 1] = static_cast<char>(text[i] & 0xFF);
    }
  } else {
    std::memcpy(out.data(), text.data(), text.size() * 2);
  }
}

std::string_view Utf16Encoding::Preamble() const {
  return big_endian_ ? std::string_view("\xFE\xFF", 2) : std::string_view("\xFF\xFE", 2);
}

// --- Code pages -----------------------------------------------------------------------------

CodePageEncoding::CodePageEncoding(uint32_t code_page) : code_page_(code_page) {
  // A code page that cannot be converted fails here, when the object is made (the 8-bit
  // build makes its converter on first use).
  if constexpr (!platform::kEightBit) {
    converter_ = platform::CodePageConverter::Create(code_page);
  }
}

// The converter must not be null. code_page_ is declared before converter_ and so is read before
// the pointer is moved; swapping the two members would break this.
CodePageEncoding::CodePageEncoding(std::unique_ptr<platform::CodePageConverter> converter)
    : code_page_(converter->CodePage()), converter_(std::move(converter)) {}

// Defined here, where CodePageConverter is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete.
CodePageEncoding::~CodePageEncoding() = default;

std::string CodePageEncoding::ConverterName() const {
  return converter_ ? converter_->Name() : std::string();
}

// Makes the converter on first need, from const methods, hence the mutable members. After one
// CodePageError the flag stops further attempts and later calls return null at once.
platform::CodePageConverter* CodePageEncoding::Converter() const {
  if (!converter_ && !converter_failed_) {
    try {
      converter_ = platform::CodePageConverter::Create(code_page_);
    } catch (const platform::CodePageError&) {
      // The 8-bit build's code-page objects make no check when created; a code page
      // that cannot be converted then decodes to nothing, like a failed conversion call.
      converter_failed_ = true;
    }
  }
  return converter_.get();
}

void CodePageEncoding::Decode(std::string_view bytes, std::u16string& out) const {
  out.clear();
  if (bytes.empty()) return;
  if (platform::CodePageConverter* converter = Converter()) converter->ToUtf16(bytes, out);
}

void CodePageEncoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  if (text.empty()) return;
  if (platform::CodePageConverter* converter = Converter()) converter->FromUtf16(text, out);
}

bool CodePageEncoding::EncodesAllCharacters() const {
  switch (code_page_) {
    case 65000:  // UTF-7
    case 54936:  // GB18030
    case 12000:  // UTF-32
    case 12001:
      return true;
    default:
      return false;
  }
}

bool CodePageEncoding::CanEncode(char32_t code_point) const {
  platform::CodePageConverter* converter = Converter();
  return converter != nullptr && converter->CanEncode(code_point);
}

// --- US-ASCII -------------------------------------------------------------------------------

void AsciiEncoding::Decode(std::string_view bytes, std::u16string& out) const {
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    out[i] = b < 0x80 ? b : kReplacement;
  }
}

void AsciiEncoding::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // One mark per character: "a", the pair D83D DE00 and "b" become "a?b". A surrogate without
    // its partner gets a mark of its own.
    out += '?';
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
}

// --- Shared instances and lookups ----------------------------------------------------------

namespace {

constexpr bool kStrictUtf8 = !platform::kEightBit;

// The shared instances live for the whole process; they are deliberately never destroyed
// so that no holder can outlive them at exit.
Encoding* SharedUtf8() {
  static Encoding* const instance = new Utf8Encoding(kStrictUtf8);
  return instance;
}
Encoding* SharedUnicode() {
  static Encoding* const instance = new Utf16Encoding(false);
  return instance;
}
Encoding* SharedAscii() {
  static Encoding* const instance = new AsciiEncoding();
  return instance;
}
Encoding* SharedDefault() {
  // The code page is asked for once and the answer kept. If the CodePageEncoding constructor
  // throws, the static stays uninitialized and the next call tries again.
  static Encoding* const instance = [] {
    const uint32_t code_page = platform::SystemDefaultCodePage();
    // On this platform the default code page is UTF-8; it is then the UTF-8 instance,
    // so that a document read in the default encoding gets the block-end completion.
    if (code_page == 65001) return SharedUtf8();
    if (code_page == 1200) return SharedUnicode();
    return static_cast<Encoding*>(new CodePageEncoding(code_page));
  }();
  return instance;
}
// The two below are made only by the default build: the 8-bit one has no such instances.
Encoding* SharedBigEndianUnicode() {
  static Encoding* const instance = new Utf16Encoding(true);
  return instance;
}
Encoding* SharedUtf7() {
  static Encoding* const instance = new CodePageEncoding(65000);
  return instance;
}

// The shared instance that stands for a code page, or null.
Encoding* SharedInstanceFor(uint32_t code_page) {
  // 20127 is not listed although a shared ASCII instance exists, so "us-ascii" found by alias
  // becomes an owned CodePageEncoding and not the ASCII() object.
  switch (code_page) {
    case 1200: return SharedUnicode();
    case 65001: return SharedUtf8();
    case 1201: return platform::kEightBit ? nullptr : SharedBigEndianUnicode();
    case 65000: return platform::kEightBit ? nullptr : SharedUtf7();
    default: return nullptr;
  }
}

template <typename Char>
uint32_t FindCodePage(std::basic_string_view<Char> name) {
  for (const CodePageAlias& row : kCodePageAliases) {
    if (platform::EqualsIgnoringAsciiCase(name, row.cp_alias)) return row.code_page;
  }
  return 0;
}

}  // namespace

Encoding* Encoding::Default() { return SharedDefault(); }
Encoding* Encoding::ASCII() { return SharedAscii(); }
Encoding* Encoding::Unicode() { return SharedUnicode(); }
Encoding* Encoding::UTF8() { return SharedUtf8(); }
#ifndef TOLVANE_8BIT
Encoding* Encoding::BigEndianUnicode() { return SharedBigEndianUnicode(); }
Encoding* Encoding::UTF7() { return SharedUtf7(); }
#endif

bool Encoding::IsStandardEncoding(const Encoding* encoding) {
  if (!encoding) return false;
  // Identity counts, not the code page: a Utf8Encoding made elsewhere is not standard. The
  // accessors create what they compare with, so this call may build shared instances; in the 8-bit
  // build the short circuit skips the last two.
  return encoding == SharedUtf8() || encoding == SharedUnicode() ||
         encoding == SharedAscii() || encoding == SharedDefault() ||
         (!platform::kEightBit &&
          (encoding == SharedBigEndianUnicode() || encoding == SharedUtf7()));
}

// encoding_ takes the raw pointer before owned is moved. For a shared instance the unique_ptr lets
// go without deleting, and Owns() is then false. A null pointer is not standard and gives an empty
// handle.
EncodingHandle::EncodingHandle(std::unique_ptr<Encoding> owned) : encoding_(owned.get()) {
  if (Encoding::IsStandardEncoding(encoding_)) {
    owned.release();  // NOLINT: the shared instance lives on; it is only not ours to free
  } else {
    owned_ = std::move(owned);
  }
}

EncodingHandle Encoding::EncodingFromCodePage(uint32_t code_page) {
  if (Encoding* shared = SharedInstanceFor(code_page)) return shared;
  return EncodingHandle(std::make_unique<CodePageEncoding>(code_page));
}

uint32_t Encoding::CodePageFromAlias(std::u16string_view name) { return FindCodePage(name); }
uint32_t Encoding::CodePageFromAlias(std::string_view name) { return FindCodePage(name); }

bool Encoding::EncodingFromAlias(std::u16string_view name, EncodingHandle& out_encoding) {
  const uint32_t code_page = CodePageFromAlias(name);
  // Assigning frees what out_encoding owned before. "windows-1251" gives 1251 and an owned object;
  // an unknown name gives 0 and an empty handle. If EncodingFromCodePage throws, the assignment
  // does not happen and the old handle stays.
  out_encoding = code_page ? EncodingFromCodePage(code_page) : nullptr;
  return static_cast<bool>(out_encoding);
}

bool Encoding::EncodingFromAlias(std::string_view name, EncodingHandle& out_encoding) {
  const uint32_t code_page = CodePageFromAlias(name);
  out_encoding = code_page ? EncodingFromCodePage(code_page) : nullptr;
  return static_cast<bool>(out_encoding);
}

bool Encoding::EncodingFromConverterName(std::u16string_view name,
                                         EncodingHandle& out_encoding) {
  out_encoding = nullptr;
  std::string narrow;
  for (char16_t c : name) {
    if (c > 0x7F) return false;  // no encoding name has other characters
    narrow += static_cast<char>(c);
  }
  std::unique_ptr<platform::CodePageConverter> converter =
      platform::CodePageConverter::CreateByName(narrow);
  if (!converter) return false;
  // The numbers of the shared instances give those (a name such as "utf8").
  if (Encoding* shared = SharedInstanceFor(converter->CodePage())) {
    out_encoding = shared;
  } else {
    out_encoding = EncodingHandle(std::make_unique<CodePageEncoding>(std::move(converter)));
  }
  return true;
}

std::u16string Encoding::AliasFromCodePage(uint32_t code_page) {
  for (const CodePageAlias& row : kCodePageAliases) {
    if (row.code_page == code_page) return std::u16string(row.cp_alias);
  }
  return std::u16string();
}

uint32_t Encoding::EncodingCodePage(const Encoding* encoding) {
  return encoding ? encoding->CodePage() : 0;
}

std::u16string Encoding::EncodingAlias(const Encoding* encoding) {
  const uint32_t code_page = EncodingCodePage(encoding);
  std::u16string alias = AliasFromCodePage(code_page);
  // A converter made by name may have no number, and its own name then serves. 1252 gives
  // "windows-1252"; 54936 has no row and gives "54936". For null the number is 0 and the
  // dynamic_cast finds nothing, so the result is "0".
  if (alias.empty() && code_page == 0) {
    if (const auto* named = dynamic_cast<const CodePageEncoding*>(encoding)) {
      const std::string name = named->ConverterName();
      alias.assign(name.begin(), name.end());
    }
  }
  if (alias.empty()) {
    const std::string digits = std::to_string(code_page);
    alias.assign(digits.begin(), digits.end());
  }
  return alias;
}

// The return value is how many bytes to skip: EF BB BF 3C gives UTF-8 and 3, so the text starts at
// 3C. The marks begin with different bytes, so the order of the tests does not matter.
// default_encoding is passed by value, so one variable can serve as both encoding arguments.
int32_t Encoding::DetectBufferEncoding(std::string_view bytes, Encoding*& out_encoding,
                                       Encoding* default_encoding) {
  out_encoding = nullptr;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xEF\xBB\xBF", 3)) {
    out_encoding = SharedUtf8();
    return 3;
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFF\xFE", 2)) {
    out_encoding = SharedUnicode();
    return 2;
  }
  if constexpr (!platform::kEightBit) {
    if (bytes.size() >= 2 && bytes.substr(0, 2) == std::string_view("\xFE\xFF", 2)) {
      out_encoding = SharedBigEndianUnicode();
      return 2;
    }
  }
  out_encoding = default_encoding;
  return 0;
}

}  // namespace tolvane::text
