#include "platform/code_pages.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "platform/ascii_case.h"
#include "platform/format.h"
#include "platform/utf8.h"

namespace TOLVANE_NAMESPACE::platform {

namespace {

struct CodePageName {
  uint32_t code_page;
  const char* iconv_name;
};

// Windows code page numbers and the names glibc's iconv knows them by. The first block
// is every code page that an XML declaration can name through the encoding table; the
// rest are common extras that cost nothing to offer.
constexpr CodePageName kIconvNames[] = {
    {1250, "CP1250"},        {1251, "CP1251"},       {1252, "CP1252"},
    {1253, "CP1253"},        {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},        {1257, "CP1257"},       {1258, "CP1258"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {437, "CP437"},          {850, "CP850"},         {852, "CP852"},
    {866, "CP866"},          {874, "CP874"},         {932, "CP932"},
    {20127, "ASCII"},        {65000, "UTF-7"},
    // Extras.
    {936, "GBK"},            {949, "CP949"},         {950, "BIG5"},
    {54936, "GB18030"},      {20932, "EUC-JP"},      {10000, "MACINTOSH"},
    {12000, "UTF-32LE"},     {12001, "UTF-32BE"},    {28600, "ISO-8859-10"},
    {28604, "ISO-8859-14"},  {28606, "ISO-8859-16"}, {37, "IBM037"},
};

// Encoding names as documents and callers spell them, for CodePageFromName.
struct NameToCodePage {
  const char* name;
  uint32_t code_page;
};

constexpr NameToCodePage kNames[] = {
    {"utf-8", 65001},        {"utf8", 65001},         {"utf-16", 1200},
    {"utf-16le", 1200},      {"utf-16be", 1201},      {"unicode", 1200},
    {"unicodefffe", 1201},   {"utf-7", 65000},        {"us-ascii", 20127},
    {"ascii", 20127},        {"iso-8859-1", 28591},   {"latin1", 28591},
    {"iso-8859-2", 28592},   {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},   {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},   {"iso-8859-9", 28599},   {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},  {"iso-2022-jp", 50220},  {"euc-jp", 51932},
    {"koi8-r", 20866},       {"koi8-u", 21866},       {"ibm437", 437},
    {"ibm850", 850},         {"ibm852", 852},         {"cp866", 866},
    {"ibm866", 866},         {"windows-874", 874},    {"shift-jis", 932},
    {"shift_jis", 932},      {"sjis", 932},           {"windows-1250", 1250},
    {"windows-1251", 1251},  {"windows-1252", 1252},  {"windows-1253", 1253},
    {"windows-1254", 1254},  {"windows-1255", 1255},  {"windows-1256", 1256},
    {"windows-1257", 1257},  {"windows-1258", 1258},  {"cp1250", 1250},
    {"cp1251", 1251},        {"cp1252", 1252},        {"gbk", 936},
    {"gb2312", 936},         {"big5", 950},           {"gb18030", 54936},
    {"ks_c_5601-1987", 949}, {"euc-kr", 949},         {"macintosh", 10000},
};

constexpr char16_t kReplacement = 0xFFFD;

class Utf8Converter final : public CodePageConverter {
 public:
  Utf8Converter() : CodePageConverter(kCodePageUtf8) {}
  void ToUtf16(std::string_view bytes, std::u16string& out) override {
    AppendUtf8ToUtf16(bytes, out);
  }
  void FromUtf16(std::u16string_view text, std::string& out) override {
    AppendUtf16ToUtf8(text, out);
  }
  bool CanEncode(char32_t) override { return true; }
};

class Utf16Converter final : public CodePageConverter {
 public:
  explicit Utf16Converter(bool big_endian)
      : CodePageConverter(big_endian ? kCodePageUtf16BE : kCodePageUtf16LE),
        big_endian_(big_endian) {}

  void ToUtf16(std::string_view bytes, std::u16string& out) override {
    size_t pairs = bytes.size() / 2;
    size_t start = out.size();
    out.resize(start + pairs);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    char16_t* o = out.data() + start;
    if (big_endian_) {
      for (size_t i = 0; i < pairs; ++i) o[i] = static_cast<char16_t>(p[2 * i] << 8 | p[2 * i + 1]);
    } else {
      for (size_t i = 0; i < pairs; ++i) o[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    }
    if (bytes.size() % 2) out += kReplacement;
  }

  void FromUtf16(std::u16string_view text, std::string& out) override {
    size_t start = out.size();
    out.resize(start + 2 * text.size());
    char* o = out.data() + start;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned c = text[i];
      unsigned char hi = static_cast<unsigned char>(c >> 8), lo = static_cast<unsigned char>(c);
      o[2 * i] = static_cast<char>(big_endian_ ? hi : lo);
      o[2 * i + 1] = static_cast<char>(big_endian_ ? lo : hi);
    }
  }
  bool CanEncode(char32_t) override { return true; }

 private:
  bool big_endian_;
};

class IconvConverter final : public CodePageConverter {
 public:
  IconvConverter(uint32_t code_page, iconv_t decoder, iconv_t encoder)
      : CodePageConverter(code_page), decoder_(decoder), encoder_(encoder) {}
  ~IconvConverter() override {
    iconv_close(decoder_);
    iconv_close(encoder_);
  }

  void ToUtf16(std::string_view bytes, std::u16string& out) override {
    iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
      size_t start = out.size();
      size_t room = in_left + 16;
      out.resize(start + room);
      char* o = reinterpret_cast<char*>(out.data() + start);
      size_t o_left = room * 2;
      size_t r = iconv(decoder_, &in, &in_left, &o, &o_left);
      int error = r == static_cast<size_t>(-1) ? errno : 0;
      out.resize(start + (room * 2 - o_left) / 2);
      if (error == EILSEQ) {
        HeldBack(out);
        out += kReplacement;
        ++in;
        --in_left;
      } else if (error == EINVAL) {
        // An incomplete sequence at the end of the input.
        HeldBack(out);
        out += kReplacement;
        break;
      } else if (error != 0 && error != E2BIG) {
        break;
      }
    }
    // Some decoders hold the last character back until they know that no combining mark
    // follows (glibc's CP1255 and CP1258 do): the end of the input must be said, or that
    // character is lost.
    Drain(out);
  }

  void FromUtf16(std::u16string_view text, std::string& out) override {
    iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t in_left = text.size() * 2;
    while (in_left > 0) {
      size_t start = out.size();
      size_t room = in_left * 2 + 16;
      out.resize(start + room);
      char* o = out.data() + start;
      size_t o_left = room;
      size_t r = iconv(encoder_, &in, &in_left, &o, &o_left);
      int error = r == static_cast<size_t>(-1) ? errno : 0;
      out.resize(start + (room - o_left));
      if (error == EILSEQ || error == EINVAL) {
        out += '?';
        size_t skip = in_left >= 2 ? 2 : in_left;
        in += skip;
        in_left -= skip;
      } else if (error != 0 && error != E2BIG) {
        break;
      }
    }
    // Return a stateful encoding to its initial shift state at the end of the text.
    char tail[16];
    char* o = tail;
    size_t o_left = sizeof tail;
    iconv(encoder_, nullptr, nullptr, &o, &o_left);
    out.append(tail, sizeof tail - o_left);
  }

  // Appends what the decoder holds back and returns it to its initial state.
  void Drain(std::u16string& out) {
    char16_t tail[8];
    char* o = reinterpret_cast<char*>(tail);
    size_t o_left = sizeof tail;
    iconv(decoder_, nullptr, nullptr, &o, &o_left);
    out.append(tail, (sizeof tail - o_left) / 2);
  }

  // In front of the U+FFFD of a byte that does not decode: a character held back for a
  // combining mark that might follow came before that byte, so it goes out first. Stateful
  // decoders hold nothing back, and draining them would forget the character set or shift
  // state in force, which the bytes behind still need. A converter made by a name alone
  // (code page 0) may be either kind, so it keeps its state.
  void HeldBack(std::u16string& out) {
    if (code_page_ == 0 || code_page_ == 50220 || code_page_ == kCodePageUtf7) return;
    Drain(out);
  }

  bool CanEncode(char32_t code_point) override {
    char16_t units[2];
    size_t count = 1;
    if (code_point > 0xFFFF) {
      units[0] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<char16_t>(code_point);
    }
    iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(units);
    size_t in_left = count * 2;
    char bytes[32];
    char* o = bytes;
    size_t o_left = sizeof bytes;
    const bool ok = iconv(encoder_, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1) &&
                    in_left == 0;
    iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  iconv_t decoder_;
  iconv_t encoder_;
};

}  // namespace

uint32_t SystemDefaultCodePage() { return kCodePageUtf8; }

const char* IconvNameOfCodePage(uint32_t code_page) {
  switch (code_page) {
    case kCodePageUtf8: return "UTF-8";
    case kCodePageUtf16LE: return "UTF-16LE";
    case kCodePageUtf16BE: return "UTF-16BE";
    default: break;
  }
  for (const auto& entry : kIconvNames) {
    if (entry.code_page == code_page) return entry.iconv_name;
  }
  return nullptr;
}

bool IsCodePageSupported(uint32_t code_page) {
  try {
    CodePageConverter::Create(code_page);
    return true;
  } catch (const CodePageError&) {
    return false;
  }
}

uint32_t CodePageFromName(std::string_view name) {
  if (name.empty()) return 0;
  for (const auto& entry : kNames) {
    if (EqualsIgnoringAsciiCase(name, entry.name)) return entry.code_page;
  }
  for (const auto& entry : kIconvNames) {
    if (EqualsIgnoringAsciiCase(name, entry.iconv_name)) return entry.code_page;
  }
  return 0;
}

std::unique_ptr<CodePageConverter> CodePageConverter::Create(uint32_t code_page) {
  switch (code_page) {
    case kCodePageUtf8: return std::make_unique<Utf8Converter>();
    case kCodePageUtf16LE: return std::make_unique<Utf16Converter>(false);
    case kCodePageUtf16BE: return std::make_unique<Utf16Converter>(true);
    default: break;
  }
  const char* name = IconvNameOfCodePage(code_page);
  if (name == nullptr) {
    throw CodePageError(Format("Code page %d is not supported", code_page));
  }
  iconv_t decoder = iconv_open("UTF-16LE", name);
  if (decoder == reinterpret_cast<iconv_t>(-1)) {
    throw CodePageError(Format("Code page %d (%s) is not supported", code_page, name));
  }
  iconv_t encoder = iconv_open(name, "UTF-16LE");
  if (encoder == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(decoder);
    throw CodePageError(Format("Code page %d (%s) is not supported", code_page, name));
  }
  return std::make_unique<IconvConverter>(code_page, decoder, encoder);
}

namespace {

bool IsEncodingName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool ReadsAsciiAsAscii(CodePageConverter& converter) {
  static constexpr std::string_view kAscii =
      "<?xml version=\"1.0\" encoding='x-Y_9.' standalone?>\r\n\t<a/>";
  std::u16string text;
  converter.ToUtf16(kAscii, text);
  return text == std::u16string(kAscii.begin(), kAscii.end());
}

}  // namespace

std::unique_ptr<CodePageConverter> CodePageConverter::CreateByName(std::string_view name) {
  if (!IsEncodingName(name)) return nullptr;
  std::unique_ptr<CodePageConverter> converter;
  if (const uint32_t code_page = CodePageFromName(name); code_page != 0) {
    try {
      converter = Create(code_page);
    } catch (const CodePageError&) {
      return nullptr;
    }
  } else {
    const std::string iconv_name(name);
    iconv_t decoder = iconv_open("UTF-16LE", iconv_name.c_str());
    if (decoder == reinterpret_cast<iconv_t>(-1)) return nullptr;
    iconv_t encoder = iconv_open(iconv_name.c_str(), "UTF-16LE");
    if (encoder == reinterpret_cast<iconv_t>(-1)) {
      iconv_close(decoder);
      return nullptr;
    }
    converter = std::make_unique<IconvConverter>(0, decoder, encoder);
    converter->name_ = iconv_name;
  }
  if (!ReadsAsciiAsAscii(*converter)) return nullptr;
  return converter;
}

std::u16string MultiByteToWide(uint32_t code_page, std::string_view bytes) {
  std::u16string out;
  if (bytes.empty()) return out;
  if (code_page == kCodePageUtf8) {
    AppendUtf8ToUtf16(bytes, out);
  } else {
    CodePageConverter::Create(code_page)->ToUtf16(bytes, out);
  }
  return out;
}

std::string WideToMultiByte(uint32_t code_page, std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  if (code_page == kCodePageUtf8) {
    AppendUtf16ToUtf8(text, out);
  } else {
    CodePageConverter::Create(code_page)->FromUtf16(text, out);
  }
  return out;
}

namespace {

// Bytes decoded per step of AppendUtf8ToUtf16: the piece's code units stay in the first
// level cache between the decoder writing them and the append reading them.
constexpr size_t kUtf8Piece = 8192;

// Where a piece of at most limit bytes may end so that no sequence, and no maximal subpart
// of an ill-formed one, is cut: in front of a byte that is not a continuation byte. When the
// three bytes before limit are continuation bytes too, no lead byte can reach past limit
// (a sequence is four bytes at most), so limit itself is a safe end.
size_t Utf8PieceEnd(const char* p, size_t limit) {
  for (size_t end = limit; end + 3 >= limit && end > 0; --end) {
    if ((static_cast<unsigned char>(p[end]) & 0xC0) != 0x80) return end;
  }
  return limit;
}

}  // namespace

void AppendUtf8ToUtf16(std::string_view bytes, std::u16string& out) {
  // Decoded piece by piece through a small buffer and appended: sizing the string first
  // would write zeros over the whole result only to overwrite them at once, one more pass
  // over memory as large as the text, and would touch the room that text with multi-byte
  // characters never fills. The reservation only asks for address space.
  out.reserve(out.size() + bytes.size());
  char16_t piece[kUtf8Piece];
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const size_t n = left <= kUtf8Piece ? left : Utf8PieceEnd(p, kUtf8Piece);
    const Utf8DecodeResult r = DecodeUtf8(p, n, piece, Utf8Errors::kReplace);
    out.append(piece, r.written);
    p += n;
    left -= n;
  }
}

void AppendUtf16ToUtf8(std::u16string_view text, std::string& out) {
  size_t start = out.size();
  out.resize(start + text.size() * 3);
  char* o = out.data() + start;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    // ASCII runs, four code units at a time.
    while (i + 4 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0xFF80FF80FF80FF80ull) break;
      o[0] = static_cast<char>(text[i]);
      o[1] = static_cast<char>(text[i + 1]);
      o[2] = static_cast<char>(text[i + 2]);
      o[3] = static_cast<char>(text[i + 3]);
      o += 4;
      i += 4;
    }
    if (i >= n) break;
    uint32_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | c >> 6);
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<char>(0xF0 | cp >> 18);
      *o++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
      *o++ = static_cast<char>(0xE0 | c >> 12);
      *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  AppendUtf8ToUtf16(bytes, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf16ToUtf8(text, out);
  return out;
}

}  // namespace tolvane::platform
