// The encodings on any bytes: every standard instance and every code page of the alias
// table decodes any bytes and encodes the result without fault. Strict UTF-8 decoding
// agrees with an independent RFC 3629 decoder; UTF-8 and UTF-16 round-trip exactly; the
// block decoder writes no more than it may; and the text reader delivers the same code
// units as one whole-input decode, whatever its block size and whether it reads memory
// directly, through its buffered stream or in sequence from a stream that cannot seek.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "fuzz_support.h"
#include "platform/code_pages.h"
#include "tokenizer/text/buffered_streams.h"
#include "tokenizer/text/encodings.h"
#include "tokenizer/text/text_reader.h"

namespace {

using tolvane::fuzz::Check;
using tolvane::fuzz::HasLoneSurrogate;
using tolvane::fuzz::Printable;
using tolvane::text::Encoding;

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
std::optional<std::u16string> ReferenceUtf8(std::string_view bytes) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint32_t b = static_cast<unsigned char>(bytes[i]);
    int length;
    uint32_t cp, min;
    if (b < 0x80) { out.push_back(static_cast<char16_t>(b)); ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) { length = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { length = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { length = 4; cp = b & 0x07; min = 0x10000; }
    else return std::nullopt;
    if (i + length > bytes.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const uint32_t c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

// All code units the text reader delivers for bytes read as UTF-8 by default.
std::u16string ReadAll(std::string_view bytes, int32_t block, int64_t chunk,
                       bool sequential = false) {
  tolvane::text::TextReader reader(block);
  tolvane::text::VirtualMemoryStream memory;
  memory.SetPointer(bytes.data(), static_cast<int64_t>(bytes.size()));
  tolvane::fuzz::ChunkStream chunked(bytes, chunk, sequential);
  if (chunk == 0) {
    reader.InitStream(memory, Encoding::UTF8());
  } else {
    reader.InitStream(chunked, Encoding::UTF8());
  }
  std::u16string out;
  char16_t c;
  while (reader.ReadNextChar(c)) out.push_back(c);
  return out;
}

void CheckUtf8(std::string_view bytes, int32_t block, int64_t chunk) {
  const std::optional<std::u16string> expected = ReferenceUtf8(bytes);
  const std::u16string strict = Encoding::UTF8()->GetString(bytes);
  if (expected) {
    Check(strict == *expected, "strict UTF-8 decodes valid input as RFC 3629 does",
          Printable(strict));
    Check(Encoding::UTF8()->GetBytes(strict) == bytes, "valid UTF-8 encodes back to itself");
  } else {
    Check(strict.empty(), "strict UTF-8 gives nothing for invalid input", Printable(strict));
  }

  // The block decoder into a buffer of exactly bytes.size() code units.
  std::unique_ptr<char16_t[]> buffer(new char16_t[bytes.size() + 1]);
  for (bool strict_mode : {true, false}) {
    int64_t n = tolvane::text::DecodeUtf8(bytes, buffer.get(), strict_mode);
    Check(n <= static_cast<int64_t>(bytes.size()), "the block decoder stays in its buffer");
    if (strict_mode) {
      Check((n < 0) == !expected, "the block decoder rejects exactly the invalid input");
      if (expected) {
        Check(std::u16string_view(buffer.get(), n) == *expected,
              "the block decoder agrees with Decode");
      }
    } else {
      Check(n >= 0, "lenient decoding always gives a result");
      if (expected) {
        Check(std::u16string_view(buffer.get(), n) == *expected,
              "lenient decoding of valid input equals strict decoding");
      }
    }
  }

  // The text reader over valid input, when no BOM of another encoding starts it.
  if (!expected) return;
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return;
  }
  std::u16string want = *expected;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") want.erase(0, 1);
  const std::u16string read = ReadAll(bytes, block, chunk);
  Check(read == want, "the text reader delivers the decoded text across block seams",
        Printable(read));
  const std::u16string piped = ReadAll(bytes, block, chunk + 1, true);
  Check(piped == want, "a stream that cannot seek delivers the same text", Printable(piped));
}

void CheckUtf16(const Encoding* encoding, std::string_view bytes) {
  const std::u16string text = encoding->GetString(bytes);
  Check(text.size() == (bytes.size() + 1) / 2, "UTF-16 gives one code unit per byte pair");
  if (bytes.size() % 2 == 0) {
    Check(encoding->GetBytes(text) == bytes, "UTF-16 round-trips every even byte string");
  } else {
    Check(text.back() == u'\uFFFD', "an odd last byte decodes to U+FFFD");
  }
}

// The input's bytes as UTF-16 text, to encode.
std::u16string AsUtf16(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::fuzz::FuzzInput input(data, size);
  // 0..34: a row of the alias table; 35..: the standard instances.
  const uint32_t choice = input.TakeIndex(tolvane::text::kCodePageAliasCount + 5);
  const bool encode_raw = input.TakeBool();
  const int32_t block = 1 + static_cast<int32_t>(input.TakeIndex(64));
  const int64_t chunk = input.TakeIndex(8);  // 0: memory read in place
  const std::string_view bytes = input.Rest();

  tolvane::text::EncodingHandle encoding;
  if (choice < static_cast<uint32_t>(tolvane::text::kCodePageAliasCount)) {
    const auto& row = tolvane::text::kCodePageAliases[choice];
    Check(Encoding::CodePageFromAlias(row.cp_alias) != 0, "every alias is found");
    try {
      encoding = Encoding::EncodingFromCodePage(row.code_page);
    } catch (const tolvane::platform::CodePageError&) {
      return 0;  // the conversion engine has no table for it: refused when made
    }
    Check(encoding.Owns() != Encoding::IsStandardEncoding(encoding.get()),
          "a new object comes owned and a shared instance borrowed");
  } else {
    switch (choice - tolvane::text::kCodePageAliasCount) {
      case 0: encoding = Encoding::Default(); break;
      case 1: encoding = Encoding::ASCII(); break;
      case 2: encoding = Encoding::Unicode(); break;
      case 3: encoding = Encoding::BigEndianUnicode(); break;
      default: encoding = Encoding::UTF7(); break;
    }
  }

  const std::u16string text = encoding->GetString(bytes);
  const std::string encoded = encoding->GetBytes(text);
  if (encoding->IsUtf8()) CheckUtf8(bytes, block, chunk);
  if (encoding->CodePage() == 1200 || encoding->CodePage() == 1201) CheckUtf16(encoding.get(), bytes);
  if (encoding->CodePage() == 20127) {
    Check(text.size() == bytes.size(), "US-ASCII gives one character per byte");
  }

  // Any UTF-16 text, lone surrogates included, encodes without fault; the Unicode
  // encodings give back exactly the text when it is well formed.
  if (encode_raw) {
    const std::u16string raw = AsUtf16(bytes);
    const std::string raw_bytes = encoding->GetBytes(raw);
    const uint32_t cp = encoding->CodePage();
    if ((cp == 65001 || cp == 1200 || cp == 1201) && !HasLoneSurrogate(raw)) {
      Check(encoding->GetString(raw_bytes) == raw, "well-formed text round-trips",
            Printable(raw));
    }
  }

  Encoding* detected = nullptr;
  const int32_t bom = Encoding::DetectBufferEncoding(bytes.substr(0, 4), detected, encoding.get());
  Check(detected != nullptr && bom >= 0 && bom <= 3 &&
            bytes.substr(0, bom) == Encoding::EncodingPreamble(detected).substr(0, bom),
        "a detected BOM is the preamble of the encoding it names");
  Encoding::CodePageFromAlias(bytes.substr(0, 40));
  return 0;
}
