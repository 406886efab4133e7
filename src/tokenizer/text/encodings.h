// Encoding objects: bytes to UTF-16 and back, their byte-order marks, the detection of a
// BOM at the start of a document and the table between the encoding names of XML
// declarations and Windows code page numbers.
//
// Ownership: the shared standard instances (Default, ASCII, Unicode, UTF8, and outside
// the 8-bit build BigEndianUnicode and UTF7) live for the whole process and are never
// freed by their users; every other object (a code-page object made by
// EncodingFromCodePage) comes in an EncodingHandle that owns it. A plain Encoding* is
// always borrowed, so nobody deletes an encoding by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {
class CodePageConverter;
}

namespace TOLVANE_NAMESPACE::text {

// One row of the encoding-name table.
struct CodePageAlias {
  uint16_t code_page;
  std::u16string_view cp_alias;  // lower case
};

// The 35 rows, searched in this order, first match wins.
inline constexpr int kCodePageAliasCount = 35;
extern const CodePageAlias kCodePageAliases[kCodePageAliasCount];

class EncodingHandle;

class Encoding {
 public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  // Replaces out with the text of bytes. Strict decoders (UTF-8 outside the 8-bit build)
  // leave out empty when the bytes hold an invalid sequence.
  virtual void Decode(std::string_view bytes, std::u16string& out) const = 0;
  // Replaces out with the bytes of text.
  virtual void Encode(std::u16string_view text, std::string& out) const = 0;
  // The byte-order mark written before text in this encoding; may be empty.
  virtual std::string_view Preamble() const = 0;
  // The Windows code page number; 0 for an encoding of no known kind.
  virtual uint32_t CodePage() const = 0;
  // Whether this is a UTF-8 encoding (the text reader then completes multi-byte sequences
  // that a block end cuts).
  virtual bool IsUtf8() const { return false; }
  // Whether every Unicode character has bytes in this encoding (the UTFs, GB18030), so
  // that writers need not ask CanEncode.
  virtual bool EncodesAllCharacters() const { return false; }
  // Whether the character (a code point, not a surrogate half) has bytes in this
  // encoding, rather than a stand-in such as "?".
  // Encodings of no known kind are trusted to hold everything.
  virtual bool CanEncode(char32_t /*code_point*/) const { return true; }

  std::u16string GetString(std::string_view bytes) const {
    std::u16string out;
    Decode(bytes, out);
    return out;
  }
  std::string GetBytes(std::u16string_view text) const {
    std::string out;
    Encode(text, out);
    return out;
  }

  // The shared standard instances, made on first use.
  static Encoding* Default();  // the system default code page (UTF-8 on this platform)
  static Encoding* ASCII();    // US-ASCII, code page 20127
  static Encoding* Unicode();  // UTF-16 little-endian, 1200
  static Encoding* UTF8();     // 65001
#ifndef TOLVANE_8BIT
  static Encoding* BigEndianUnicode();  // UTF-16 big-endian, 1201
  static Encoding* UTF7();              // 65000
#endif
  static bool IsStandardEncoding(const Encoding* encoding);

  // 1200 and 65001 (and outside the 8-bit build 1201 and 65000) give the shared instances
  // (borrowed); any other number a new code-page object that the handle owns. Outside the
  // 8-bit build a code page that cannot be converted here throws platform::CodePageError.
  static EncodingHandle EncodingFromCodePage(uint32_t code_page);
  // The code page of the first row whose alias equals name ignoring letter case; 0 if none.
  static uint32_t CodePageFromAlias(std::u16string_view name);
  static uint32_t CodePageFromAlias(std::string_view name);
  // EncodingFromCodePage of CodePageFromAlias when that finds a number.
  // False with an empty out_encoding when there is none.
  static bool EncodingFromAlias(std::u16string_view name, EncodingHandle& out_encoding);
  static bool EncodingFromAlias(std::string_view name, EncodingHandle& out_encoding);
  // An encoding that the alias table does not name but the platform's converter knows by
  // this name ("Shift_JIS", "latin1", "GB18030", "TIS-620"): a new code-page object that
  // the handle owns, or the shared instance of its number. False (out_encoding empty) when
  // the converter does not know the name either.
  static bool EncodingFromConverterName(std::u16string_view name, EncodingHandle& out_encoding);
  // The alias of the first row with that number; empty when there is none.
  static std::u16string AliasFromCodePage(uint32_t code_page);
  // The code page of an object (0 for null or an object of no known kind).
  static uint32_t EncodingCodePage(const Encoding* encoding);
  // The alias of EncodingCodePage, or that number in decimal when no row has it; for an
  // object made by a converter name alone (code page 0) that name.
  static std::u16string EncodingAlias(const Encoding* encoding);
  // The encoding in which std::u16string holds text: the shared UTF-16 LE instance.
  static Encoding* NativeStringEncoding() { return Unicode(); }
  // Detects a BOM at the start of bytes: EF BB BF gives UTF-8, FF FE UTF-16 LE and, outside
  // the 8-bit build, FE FF UTF-16 BE; otherwise default_encoding. Returns the BOM length.
  static int32_t DetectBufferEncoding(std::string_view bytes, Encoding*& out_encoding,
                                      Encoding* default_encoding);
  static std::string_view EncodingPreamble(const Encoding* encoding) {
    return encoding ? encoding->Preamble() : std::string_view();
  }

 protected:
  Encoding() = default;
};

// An encoding object together with who frees it. Made from a plain pointer it only borrows
// (the shared instances are always borrowed, and so is any object its maker keeps); made
// from a unique_ptr it owns the object and frees it with itself. Readers and writers hold
// their encoding in one, so OwnsEncoding is whether they were handed the object to keep.
class EncodingHandle {
 public:
  EncodingHandle() = default;
  EncodingHandle(std::nullptr_t) {}                          // NOLINT: implicit on purpose
  EncodingHandle(Encoding* borrowed) : encoding_(borrowed) {}  // NOLINT: implicit on purpose
  // Owns the object, unless it is a shared instance: those are never handed out for
  // deletion, whoever wraps them.
  explicit EncodingHandle(std::unique_ptr<Encoding> owned);
  EncodingHandle(EncodingHandle&& other) noexcept
      : encoding_(other.encoding_), owned_(std::move(other.owned_)) {
    other.encoding_ = nullptr;
  }
  EncodingHandle& operator=(EncodingHandle&& other) noexcept {
    if (this != &other) {
      owned_ = std::move(other.owned_);
      encoding_ = other.encoding_;
      other.encoding_ = nullptr;
    }
    return *this;
  }

  Encoding* get() const { return encoding_; }
  Encoding* operator->() const { return encoding_; }
  Encoding& operator*() const { return *encoding_; }
  explicit operator bool() const { return encoding_ != nullptr; }
  bool Owns() const { return owned_ != nullptr; }

 private:
  Encoding* encoding_ = nullptr;
  std::unique_ptr<Encoding> owned_;
};

// UTF-8. Strict outside the 8-bit build (an invalid sequence gives an empty result),
// lenient in it (invalid bytes become U+FFFD).
class Utf8Encoding : public Encoding {
 public:
  explicit Utf8Encoding(bool strict);
  void Decode(std::string_view bytes, std::u16string& out) const override;
  void Encode(std::u16string_view text, std::string& out) const override;
  std::string_view Preamble() const override;
  uint32_t CodePage() const override { return 65001; }
  bool IsUtf8() const override { return true; }
  bool EncodesAllCharacters() const override { return true; }
  bool CanEncode(char32_t) const override { return true; }
  bool Strict() const { return strict_; }

 private:
  bool strict_;
};

// UTF-16 in either byte order. An odd last byte decodes to U+FFFD.
class Utf16Encoding : public Encoding {
 public:
  explicit Utf16Encoding(bool big_endian);
  void Decode(std::string_view bytes, std::u16string& out) const override;
  void Encode(std::u16string_view text, std::string& out) const override;
  std::string_view Preamble() const override;
  uint32_t CodePage() const override { return big_endian_ ? 1201 : 1200; }
  bool EncodesAllCharacters() const override { return true; }
  bool CanEncode(char32_t) const override { return true; }
  bool BigEndian() const { return big_endian_; }

 private:
  bool big_endian_;
};

// Any other Windows code page, through the platform's converters (iconv). Outside the
// 8-bit build the converter is made, and an unsupported number rejected, at construction;
// the 8-bit build makes it on first use and decodes to nothing when it cannot.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(uint32_t code_page);
  // Over a converter made already (by name); takes its code page.
  explicit CodePageEncoding(std::unique_ptr<platform::CodePageConverter> converter);
  ~CodePageEncoding() override;
  // The name the converter was made by when it has no code page number; empty otherwise.
  std::string ConverterName() const;
  void Decode(std::string_view bytes, std::u16string& out) const override;
  void Encode(std::u16string_view text, std::string& out) const override;
  std::string_view Preamble() const override { return {}; }
  uint32_t CodePage() const override { return code_page_; }
  bool EncodesAllCharacters() const override;
  bool CanEncode(char32_t code_point) const override;

 private:
  platform::CodePageConverter* Converter() const;

  uint32_t code_page_;
  mutable std::unique_ptr<platform::CodePageConverter> converter_;
  mutable bool converter_failed_ = false;
};

// US-ASCII (20127) with our own code: bytes 80 to FF each give U+FFFD, characters beyond
// 7F are written as "?".
class AsciiEncoding : public Encoding {
 public:
  AsciiEncoding() = default;
  void Decode(std::string_view bytes, std::u16string& out) const override;
  void Encode(std::u16string_view text, std::string& out) const override;
  std::string_view Preamble() const override { return {}; }
  uint32_t CodePage() const override { return 20127; }
  bool CanEncode(char32_t code_point) const override { return code_point < 0x80; }
};

// The UTF-8 block decoder behind Utf8Encoding, for callers that manage their own output
// buffer. Writes at most bytes.size() code units to out. Returns the number written, or -1
// when strict and the bytes hold an invalid or truncated sequence.
int64_t DecodeUtf8(std::string_view bytes, char16_t* out, bool strict);

}  // namespace tolvane::text
