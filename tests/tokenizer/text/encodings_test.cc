/*
 * Checks how encodings are found, who owns them, and what they make of good and bad bytes. Lookups
 * by alias, code page or converter name give a handle that either borrows a shared instance or
 * owns a new object, and the tests check both the object and its ownership. Other tests cover byte
 * order marks, preambles and the conversions themselves, with strict and replacing UTF-8 decoders
 * set side by side. For the code pages, a separate plain iconv conversion serves as the reference,
 * byte by byte. Some results depend on TOLVANE_8BIT, which changes the shared instances, the
 * detection of big-endian UTF-16 and the handling of unknown code pages.
 */
#include "tokenizer/text/encodings.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <iconv.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/code_pages.h"

namespace TOLVANE_NAMESPACE::text {
namespace {

// An encoding of no known kind.
class OddEncoding : public Encoding {
 public:
  void Decode(std::string_view, std::u16string& out) const override { out.clear(); }
  void Encode(std::u16string_view, std::string& out) const override { out.clear(); }
  std::string_view Preamble() const override { return {}; }
  // Code page 0 on a class the library does not know leads EncodingAlias to its last resort, the
  // number as text, which is "0" here.
  uint32_t CodePage() const override { return 0; }
};


TEST(EncodingAliasTest, CodePageFromAlias) {
  struct Case {
    const char* name;
    uint32_t code_page;
  };
  // Letter case is ignored, but otherwise the whole name must match. A missing hyphen, an
  // underscore in place of a hyphen or a leading space gives 0, the value for no match.
  const Case kCases[] = {
      {"UTF-8", 65001},        {"utf-8", 65001},     {"utf8", 0},          {"Windows-1250", 1250},
      {"ISO-8859-15", 28605},  {"shift-jis", 932},   {"Shift_JIS", 0},     {" utf-8", 0},
      {"utf-16", 1200},        {"UTF-16BE", 1201},   {"us-ascii", 20127},  {"", 0},
      {"cp866", 866},          {"koi8-u", 21866},    {"EUC-JP", 51932},    {"utf-7", 65000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encoding::CodePageFromAlias(std::string_view(c.name)), c.code_page);
    // The names are plain ASCII, so widening them char by char gives the same name for the UTF-16
    // overload, and both overloads must agree.
    std::string s = c.name;
    EXPECT_EQ(Encoding::CodePageFromAlias(std::u16string(s.begin(), s.end())), c.code_page);
  }
  // The last character is U+0138, whose low byte is 0x38, the digit 8. A comparison that cut
  // characters down to bytes would take this for "utf-8".
  EXPECT_EQ(Encoding::CodePageFromAlias(u"utf-\x0138"), 0u);
}

TEST(EncodingAliasTest, TableRoundTripsAndFirstRowWins) {
  EXPECT_EQ(kCodePageAliasCount, 35);
  // Going both ways for each row also proves that no name and no code page occurs twice with
  // different partners. A new row that repeats either would fail here.
  for (const CodePageAlias& row : kCodePageAliases) {
    EXPECT_EQ(Encoding::AliasFromCodePage(row.code_page), row.cp_alias);
    EXPECT_EQ(Encoding::CodePageFromAlias(row.cp_alias), row.code_page);
  }
  EXPECT_EQ(Encoding::AliasFromCodePage(437), u"ibm437");
  // A code page outside the table gives an empty alias here, while EncodingAlias, given an
  // encoding object, falls back to the number.
  EXPECT_EQ(Encoding::AliasFromCodePage(1361), u"");
}

TEST(EncodingAliasTest, EncodingFromAliasGivesSharedOrOwnedObjects) {
  EncodingHandle e;
  ASSERT_TRUE(Encoding::EncodingFromAlias(u"utf-16", e));
  EXPECT_EQ(e.get(), Encoding::Unicode());
  EXPECT_FALSE(e.Owns());
  ASSERT_TRUE(Encoding::EncodingFromAlias(std::string_view("UTF-8"), e));
  EXPECT_EQ(e.get(), Encoding::UTF8());
  ASSERT_TRUE(Encoding::EncodingFromAlias(u"iso-8859-2", e));
  EXPECT_TRUE(e.Owns());
  EXPECT_FALSE(Encoding::IsStandardEncoding(e.get()));
  EXPECT_EQ(e->CodePage(), 28592u);
  EXPECT_EQ(Encoding::EncodingCodePage(e.get()), 28592u);
  EXPECT_EQ(e->GetString("\xB1"), u"\u0105");  // a with ogonek in Latin-2
  // The handle is filled first so that the failed lookup below can be seen to clear it. A caller
  // never keeps the previous encoding by mistake.
  e = Encoding::UTF8();
  EXPECT_FALSE(Encoding::EncodingFromAlias(u"utf8", e));
  EXPECT_EQ(e.get(), nullptr);
}

// Who frees an encoding is in its handle's type: new objects come owned, shared instances
// borrowed, and a handle hands its object on when moved. A wrong free or a leak here is
// what AddressSanitizer reports.
TEST(EncodingHandleTest, OwnsNewObjectsAndNeverTheSharedOnes) {
  EncodingHandle made = Encoding::EncodingFromCodePage(1251);
  Encoding* const cyrillic = made.get();
  ASSERT_NE(cyrillic, nullptr);
  EXPECT_TRUE(made.Owns());
  EncodingHandle moved = std::move(made);
  // Moving leaves the source empty and not owning, so just one handle frees the object.
  EXPECT_EQ(made.get(), nullptr);
  EXPECT_FALSE(made.Owns());
  EXPECT_EQ(moved.get(), cyrillic);
  EXPECT_TRUE(moved.Owns());
  EXPECT_EQ(moved->GetString("\xC6"), u"\u0416");

  EXPECT_FALSE(Encoding::EncodingFromCodePage(65001).Owns());
  // A handle made from a raw pointer only borrows. The object still belongs to moved, so borrowed
  // must not be used once moved is cleared below.
  EncodingHandle borrowed(cyrillic);
  EXPECT_FALSE(borrowed.Owns());
  {
    // A shared instance put into a unique_ptr is still not handed out for deletion.
    EncodingHandle wrapped(std::unique_ptr<Encoding>(Encoding::UTF8()));
    EXPECT_FALSE(wrapped.Owns());
    EXPECT_EQ(wrapped.get(), Encoding::UTF8());
  }
  // The shared instance must still work after the wrapped handle has gone out of scope, which it
  // would not if that handle had deleted it.
  EXPECT_EQ(Encoding::UTF8()->GetString("\xC3\xA9"), u"\u00E9");
  moved = nullptr;  // frees the code-page object
  EXPECT_FALSE(moved);
}

TEST(EncodingAliasTest, EncodingAlias) {
  EXPECT_EQ(Encoding::EncodingAlias(Encoding::UTF8()), u"utf-8");
  EXPECT_EQ(Encoding::EncodingAlias(Encoding::Unicode()), u"utf-16");
#ifndef TOLVANE_8BIT
  EXPECT_EQ(Encoding::EncodingAlias(Encoding::BigEndianUnicode()), u"utf-16be");
  EXPECT_EQ(Encoding::EncodingAlias(Encoding::UTF7()), u"utf-7");
#endif
  OddEncoding odd;
  EXPECT_EQ(Encoding::EncodingAlias(&odd), u"0");
  EXPECT_EQ(Encoding::EncodingCodePage(nullptr), 0u);
  EncodingHandle western = Encoding::EncodingFromCodePage(1252);
  EXPECT_EQ(Encoding::EncodingAlias(western.get()), u"windows-1252");
}

TEST(EncodingAliasTest, UnknownCodePageNamedByNumber) {
#ifdef TOLVANE_8BIT
  // The 8-bit build makes no check when the object is made.
  EncodingHandle e = Encoding::EncodingFromCodePage(1361);
  EXPECT_EQ(Encoding::EncodingAlias(e.get()), u"1361");
  // An unknown code page shows itself only at decoding in this build, as empty text; in the other
  // build the creation already throws.
  EXPECT_EQ(e->GetString("abc"), u"");
#else
  EXPECT_THROW(Encoding::EncodingFromCodePage(1361), platform::CodePageError);
  EncodingHandle e = Encoding::EncodingFromCodePage(936);  // not in the table, known to iconv
  EXPECT_EQ(Encoding::EncodingAlias(e.get()), u"936");
#endif
}

TEST(EncodingFromCodePageTest, SharedInstancesPerBuild) {
  EXPECT_EQ(Encoding::EncodingFromCodePage(1200).get(), Encoding::Unicode());
  EXPECT_EQ(Encoding::EncodingFromCodePage(65001).get(), Encoding::UTF8());
  EXPECT_EQ(Encoding::NativeStringEncoding(), Encoding::Unicode());
  EXPECT_TRUE(Encoding::IsStandardEncoding(Encoding::Default()));
  EXPECT_TRUE(Encoding::IsStandardEncoding(Encoding::ASCII()));
  EXPECT_EQ(Encoding::ASCII()->CodePage(), 20127u);
  EXPECT_EQ(Encoding::Default()->CodePage(), platform::SystemDefaultCodePage());
#ifdef TOLVANE_8BIT
  // This build has no shared instances for 1201 and 65000, so each lookup makes a new object that
  // the handle must free.
  EncodingHandle be = Encoding::EncodingFromCodePage(1201);
  EncodingHandle utf7 = Encoding::EncodingFromCodePage(65000);
  EXPECT_FALSE(Encoding::IsStandardEncoding(be.get()));
  EXPECT_FALSE(Encoding::IsStandardEncoding(utf7.get()));
  EXPECT_TRUE(be.Owns());
  EXPECT_EQ(Encoding::EncodingAlias(be.get()), u"utf-16be");
  EXPECT_EQ(be->GetString(std::string("\0a", 2)), u"a");
#else
  EXPECT_EQ(Encoding::EncodingFromCodePage(1201).get(), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::EncodingFromCodePage(65000).get(), Encoding::UTF7());
  EXPECT_EQ(Encoding::UTF7()->CodePage(), 65000u);
  // The part "+Jjo-" is a base64 run: J, j and o are 9, 35 and 40, whose bits begin with 0x263A.
  // Its closing hyphen is consumed, and the hyphen after it is text.
  EXPECT_EQ(Encoding::UTF7()->GetString("Hi Mom -+Jjo--!"), u"Hi Mom -\u263A-!");
#endif
}

TEST(DetectBufferEncodingTest, Boms) {
  Encoding* fallback = Encoding::ASCII();
  struct Case {
    const char* desc;
    std::string bytes;
    Encoding* encoding;
    int32_t bom_length;
  };
  const Case kCases[] = {
      {"UTF-8", "\xEF\xBB\xBF<", Encoding::UTF8(), 3},
      {"UTF-16 LE", std::string("\xFF\xFE<\0", 4), Encoding::Unicode(), 2},
      {"UTF-32 LE is UTF-16 LE", std::string("\xFF\xFE\0\0", 4), Encoding::Unicode(), 2},
#ifdef TOLVANE_8BIT
      {"UTF-16 BE not known", std::string("\xFE\xFF\0<", 4), fallback, 0},
#else
      {"UTF-16 BE", std::string("\xFE\xFF\0<", 4), Encoding::BigEndianUnicode(), 2},
#endif
      {"cut UTF-8 BOM", "\xEF\xBB", fallback, 0},
      {"one byte", "\xFF", fallback, 0},
      {"no BOM", "<?xm", fallback, 0},
      {"empty", "", fallback, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    // The start value differs from the fallback, so a row without a BOM fails if the detection
    // leaves out untouched.
    Encoding* out = Encoding::UTF8();
    EXPECT_EQ(Encoding::DetectBufferEncoding(c.bytes, out, fallback), c.bom_length);
    EXPECT_EQ(out, c.encoding);
  }
  Encoding* out = Encoding::UTF8();
  // A null fallback is legal and is handed through, so out can be null after a result of 0.
  EXPECT_EQ(Encoding::DetectBufferEncoding("ab", out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(EncodingPreambleTest, Preambles) {
  EXPECT_EQ(Encoding::EncodingPreamble(Encoding::UTF8()), "\xEF\xBB\xBF");
  EXPECT_EQ(Encoding::EncodingPreamble(Encoding::Unicode()), "\xFF\xFE");
  EXPECT_EQ(Encoding::EncodingPreamble(Encoding::ASCII()), "");
  // Null is accepted and gives an empty preamble, the same answer as for an encoding that has
  // none.
  EXPECT_EQ(Encoding::EncodingPreamble(nullptr), "");
  EncodingHandle cp = Encoding::EncodingFromCodePage(1251);
  EXPECT_EQ(Encoding::EncodingPreamble(cp.get()), "");
#ifndef TOLVANE_8BIT
  EXPECT_EQ(Encoding::EncodingPreamble(Encoding::BigEndianUnicode()), "\xFE\xFF");
#endif
}

struct Utf8Case {
  const char* desc;
  std::string bytes;
  std::u16string strict;   // the result of strict decoding (empty when rejected)
  std::u16string lenient;
};

TEST(Utf8EncodingTest, StrictAndLenientDecoding) {
  // A replacement covers the longest start of a sequence that could still have become valid. F0 9F
  // 98 could, so the three bytes give one U+FFFD. E0 80, ED A0 and F4 90 are already impossible at
  // the second byte, so each of their bytes gives its own.
  const Utf8Case kCases[] = {
      {"ASCII", "abc", u"abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
      {"largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
      {"overlong 2", "a\xC0\xAF", u"", u"a\uFFFD\uFFFD"},
      {"overlong 3", "\xE0\x80\xAF", u"", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond 10FFFF", "\xF4\x90\x80\x80", u"", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", "a\x80z", u"", u"a\uFFFDz"},
      // One replacement per maximal subpart: the cut sequence is one.
      {"cut at the end", "ab\xE2\x82", u"", u"ab\uFFFD"},
      {"cut by ASCII", "\xF0\x9F\x98z", u"", u"\uFFFDz"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", u"", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"FF", "x\xFF", u"", u"x\uFFFD"},
  };
  Utf8Encoding strict(true), lenient(false);
  for (const Utf8Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    EXPECT_EQ(strict.GetString(c.bytes), c.strict);
    EXPECT_EQ(lenient.GetString(c.bytes), c.lenient);
  }
#ifdef TOLVANE_8BIT
  EXPECT_EQ(Encoding::UTF8()->GetString("a\x80"), u"a\uFFFD");
#else
  // The shared instance is strict in this build, so one bad byte costs the whole text, including
  // the valid letter before it. In the 8-bit build it replaces instead.
  EXPECT_EQ(Encoding::UTF8()->GetString("a\x80"), u"");
#endif
}

// The vector path and the byte path must agree wherever a multi-byte character falls.
TEST(Utf8EncodingTest, LongMixedTextAtEveryAlignment) {
  // The piece has characters of two, three and four bytes, nine bytes in all, and becomes four
  // UTF-16 units because the last one needs a surrogate pair.
  const std::string piece = "\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80";  // Zhe, zhong, grin
  const std::u16string piece16 = u"\u0416\u4E2D\U0001F600";
  Utf8Encoding strict(true);
  // Forty prefix lengths, together with ASCII runs of 0, 7, 14, 21 and 28 between the pieces, move
  // the characters across the boundaries of any vector up to 32 bytes wide.
  for (int prefix = 0; prefix < 40; ++prefix) {
    std::string bytes(size_t(prefix), 'a');
    std::u16string expected(size_t(prefix), u'a');
    for (int i = 0; i < 5; ++i) {
      bytes += piece + std::string(size_t(i * 7), 'b');
      expected += piece16 + std::u16string(size_t(i * 7), u'b');
    }
    ASSERT_EQ(strict.GetString(bytes), expected) << prefix;
    // An invalid byte anywhere rejects the whole block.
    std::string bad = bytes;
    // The byte FF occurs nowhere in valid UTF-8, so the text becomes invalid whether it lands on a
    // letter or inside a longer character.
    bad[bytes.size() / 2] = '\xFF';
    ASSERT_EQ(strict.GetString(bad), u"") << prefix;
  }
}

TEST(Utf8EncodingTest, DecodeIntoReusedStringShrinksAndGrows) {
  std::u16string out;
  Utf8Encoding strict(true);
  strict.Decode(std::string(100, 'x'), out);
  EXPECT_EQ(out.size(), 100u);
  // The output goes from 100 units to one. Its size must follow the new text, with no remains of
  // the old one behind it.
  strict.Decode("\xC3\xA9", out);
  EXPECT_EQ(out, u"\u00E9");
  strict.Decode("", out);
  EXPECT_EQ(out, u"");
}

TEST(Utf8EncodingTest, Encode) {
  EXPECT_EQ(Encoding::UTF8()->GetBytes(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(Encoding::UTF8()->IsUtf8());
  EXPECT_FALSE(Encoding::Unicode()->IsUtf8());
}

TEST(Utf16EncodingTest, BothByteOrders) {
  Utf16Encoding le(false), be(true);
  EXPECT_EQ(le.GetString(std::string("a\0\x16\x04", 4)), u"a\u0416");
  EXPECT_EQ(be.GetString(std::string("\0a\x04\x16", 4)), u"a\u0416");
  // An odd byte at the end is half a unit and gives one U+FFFD; it is not dropped. The explicit
  // lengths here keep the zero bytes, which would otherwise end the literals.
  EXPECT_EQ(le.GetString(std::string("a\0b", 3)), u"a\uFFFD");
  EXPECT_EQ(le.GetBytes(u"a\u0416"), std::string("a\0\x16\x04", 4));
  EXPECT_EQ(be.GetBytes(u"a\u0416"), std::string("\0a\x04\x16", 4));
  EXPECT_EQ(be.CodePage(), 1201u);
}

TEST(CodePageEncodingTest, DecodesAndEncodes) {
  EncodingHandle cyrillic = Encoding::EncodingFromCodePage(1251);
  EXPECT_EQ(cyrillic->GetString("\xC6"), u"\u0416");
  // The literal is split because a hex escape takes in all hex digits that follow, and the letter
  // a is one of them.
  EXPECT_EQ(cyrillic->GetBytes(u"\u0416a"), "\xC6" "a");
  EncodingHandle latin1 = Encoding::EncodingFromCodePage(28591);
  EXPECT_EQ(latin1->GetString("caf\xE9"), u"caf\u00E9");
}

// glibc's iconv on its own with a fresh state: the text of bytes that decode whole (the end
// of the input said), nothing when any byte does not.
std::optional<std::u16string> IconvDecode(const char* name, const std::string& bytes) {
  // Naming the byte order keeps iconv from writing a BOM in front of the text. Reading the result
  // as char16_t relies on a little-endian machine.
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The callers pass one or three bytes, so 64 units are ample. Text that did not fit would make
  // iconv fail and look like undecodable input.
  char16_t buffer[64];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out = reinterpret_cast<char*>(buffer);
  size_t out_left = sizeof buffer;
  // The second call, without input, flushes a character that the converter holds back, such as a
  // letter waiting for an accent. Without it the last letter would be missing from the reference
  // text.
  const bool ok = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return std::u16string(buffer, (sizeof buffer - out_left) / 2);
}

TEST(CodePageDecodingTest, EveryByteOfEveryCodePageAgreesWithAPlainDecode) {
  // Alone, a byte gives what iconv gives, or one U+FFFD. Between two letters it gives what
  // iconv gives for the three bytes, composition of accents included; a byte that does not
  // decode gives its U+FFFD in its own place, after the letter a converter may hold back.
  for (const CodePageAlias& row : kCodePageAliases) {
    const uint32_t code_page = row.code_page;
    SCOPED_TRACE(code_page);
    const char* name = platform::IconvNameOfCodePage(code_page);
    ASSERT_NE(name, nullptr);
    const EncodingHandle handle = Encoding::EncodingFromCodePage(code_page);
    Encoding* encoding = handle.get();
    // The shared UTF-8 instance rejects a block with an invalid sequence outright; the
    // replacing decoder is what the text reader uses.
    Utf8Encoding lenient_utf8(false);
    if (code_page == 65001) encoding = &lenient_utf8;
    const bool utf16 = code_page == 1200 || code_page == 1201;
    // In these two a byte can begin a shift sequence, as the plus sign does in UTF-7, and the B
    // after it then belongs to the sequence. So a failed decode has no fixed expected text.
    const bool stateful = code_page == 50220 || code_page == 65000;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const std::string byte(1, static_cast<char>(b));
      const std::optional<std::u16string> alone = IconvDecode(name, byte);
      // For UTF-16 a single byte is an incomplete unit, so iconv fails and the expected text is
      // one U+FFFD, as for an undefined byte.
      EXPECT_EQ(encoding->GetString(byte), alone.value_or(u"\uFFFD"));
      if (utf16) continue;  // a letter is not one byte there
      const std::string between = "A" + byte + "B";
      const std::optional<std::u16string> whole = IconvDecode(name, between);
      if (whole) {
        EXPECT_EQ(encoding->GetString(between), *whole);
      } else if (!stateful) {
        // This also covers a lead byte that cannot pair with B: only the lead is replaced, and the
        // B must be decoded as a letter again.
        EXPECT_EQ(encoding->GetString(between), u"A\uFFFDB");
      }
    }
  }
}

TEST(CodePageDecodingTest, HeldBackCharactersKeepTheirPlace) {
  struct Case {
    const char* desc;
    uint32_t code_page;
    std::string bytes;
    std::u16string text;
  };
  // In 1258 a letter may be held until the next byte shows whether an accent follows: 41 CC
  // becomes the one character U+00C0. If 81 follows instead, the A must be written before the
  // U+FFFD, and at the end of input the held z must still come out.
  const Case kCases[] = {
      {"an undefined byte after a letter", 1258, "\x41\x81\x42", u"A\uFFFDB"},
      {"an undefined byte after a letter", 1255, "\x41\xFF\x42", u"A\uFFFDB"},
      {"two undefined bytes in a row", 1258, "a\x81\x8A", u"a\uFFFD\uFFFD"},
      {"a combining accent composes", 1258, "\x41\xCC\x42", u"\u00C0B"},
      {"the last letter is kept", 1258, "xyz", u"xyz"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    const EncodingHandle encoding = Encoding::EncodingFromCodePage(c.code_page);
    EXPECT_EQ(encoding->GetString(c.bytes), c.text);
  }
}

TEST(EncodingFromConverterNameTest, NamesBeyondTheTableThatTheConverterKnows) {
  struct Case {
    const char* name;
    bool known;
    uint32_t code_page;
    std::string bytes;
    std::u16string text;
  };
  // This lookup refuses UTF-16, which EncodingFromAlias accepts, because bytes below 0x80 must
  // mean ASCII here. A known name with code page 0, such as TIS-620, is one for which no number is
  // recorded.
  const Case kCases[] = {
      {"Shift_JIS", true, 932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {"latin1", true, 28591, "\xE9", u"\u00E9"},
      {"cp1252", true, 1252, "\x80", u"\u20AC"},
      {"GB18030", true, 54936, "\xD6\xD0", u"\u4E2D"},
      {"Big5", true, 950, "\xA4\xA4", u"\u4E2D"},
      {"EUC-KR", true, 949, "\xB0\xA1", u"\uAC00"},
      {"IBM866", true, 866, "\x80", u"\u0410"},
      {"TIS-620", true, 0, "\xA1", u"\u0E01"},
      {"no-such-encoding", false, 0, "", u""},
      {"UTF-16", false, 0, "", u""},           // does not read ASCII as ASCII
      {"../etc/passwd", false, 0, "", u""},    // not an encoding name
      {"UCS-4", false, 0, "", u""},            // does not read ASCII as ASCII
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EncodingHandle encoding;
    const std::string name = c.name;
    const bool found =
        Encoding::EncodingFromConverterName(std::u16string(name.begin(), name.end()), encoding);
    EXPECT_EQ(found, c.known);
    if (!found) {
      EXPECT_EQ(encoding.get(), nullptr);
      continue;
    }
    // A converter name may lead to a shared instance or a new object. The handle must own exactly
    // those that are not shared.
    EXPECT_EQ(encoding.Owns(), !Encoding::IsStandardEncoding(encoding.get()));
    EXPECT_EQ(encoding->CodePage(), c.code_page);
    EXPECT_EQ(encoding->GetString(c.bytes), c.text);
    if (c.code_page == 0) {
      // With no code page to look up, the alias is the converter name itself, not the text "0".
      EXPECT_EQ(Encoding::EncodingAlias(encoding.get()), u"TIS-620");
    }
  }
}

TEST(AsciiEncodingTest, EveryByteGivesOneCharacter) {
  std::u16string s = Encoding::ASCII()->GetString("a\x80\xFFz");
  // Only the count is fixed for the bytes 80 and FF, not which characters they become.
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], u'a');
  EXPECT_EQ(s[3], u'z');
  // The surrogate pair gives one question mark, not two, so the result has one byte per character
  // and not per UTF-16 unit.
  EXPECT_EQ(Encoding::ASCII()->GetBytes(u"a\u00E9\U0001F600"), "a??");
}

}  // namespace
}  // namespace tolvane::text
