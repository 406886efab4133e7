/*
 * Checks the character classes, run scanners and small string helpers that XML tokenizing and name
 * handling rest on. Single code units are tested twice: a table of range edges states expected
 * answers by hand, and a loop over the 65536 possible values compares the lookups with plain
 * conditions. The string helpers are then run through tables of short texts, where empty input and
 * near misses matter most. The functions keep no state between calls, but some write to output
 * arguments, so those tests start with stale values in them.
 */
#include "tokenizer/text/xml_chars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TOLVANE_NAMESPACE::text {
namespace {

// One code unit with the answers expected from IsXmlChar, IsNameStartChar and IsNameChar, in that
// order.
struct CharCase {
  char16_t c;
  bool xml_char, name_start, name;
};

TEST(XmlCharsTest, CodeUnitClasses) {
  // The values sit on both sides of range edges: 0x2FF may start a name, while 0x300 may only
  // continue one. Surrogates count as XML characters because the test sees one code unit and
  // cannot judge pairing.
  const CharCase kCases[] = {
      {0x00, false, false, false}, {0x08, false, false, false}, {0x09, true, false, false},
      {0x0A, true, false, false},  {0x0B, false, false, false}, {0x0C, false, false, false},
      {0x0D, true, false, false},  {0x1F, false, false, false}, {0x20, true, false, false},
      {u':', true, true, true},    {u'A', true, true, true},    {u'_', true, true, true},
      {u'z', true, true, true},    {u'0', true, false, true},   {u'9', true, false, true},
      {u'-', true, false, true},   {u'.', true, false, true},   {0xB7, true, false, true},
      {0xC0, true, true, true},    {0xD7, true, false, false},  {0xF7, true, false, false},
      {0x2FF, true, true, true},   {0x300, true, false, true},  {0x36F, true, false, true},
      {0x370, true, true, true},   {0x37E, true, false, false}, {0x37F, true, true, true},
      {0x1FFF, true, true, true},  {0x2000, true, false, false}, {0x200C, true, true, true},
      {0x203F, true, false, true}, {0x2040, true, false, true}, {0x2070, true, true, true},
      {0x218F, true, true, true},  {0x2190, true, false, false}, {0x2C00, true, true, true},
      {0x2FEF, true, true, true},  {0x2FF0, true, false, false}, {0x3000, true, false, false},
      {0x3001, true, true, true},  {0xD7FF, true, true, true},  {0xD800, true, false, false},
      {0xDFFF, true, false, false}, {0xF8FF, true, false, false}, {0xF900, true, true, true},
      {0xFDCF, true, true, true},  {0xFDD0, true, false, false}, {0xFDF0, true, true, true},
      {0xFFFD, true, true, true},  {0xFFFE, false, false, false}, {0xFFFF, false, false, false},
  };
  for (const CharCase& k : kCases) {
    // The cast makes the message show a hexadecimal number instead of handing a char16_t to the
    // stream.
    SCOPED_TRACE(testing::Message() << "code unit 0x" << std::hex << int(k.c));
    EXPECT_EQ(IsXmlChar(k.c), k.xml_char);
    EXPECT_EQ(IsNameStartChar(k.c), k.name_start);
    EXPECT_EQ(IsNameChar(k.c), k.name);
  }
}

// The tables must agree with the plain definitions for every code unit.
TEST(XmlCharsTest, KindsAndSmallClassesOverAllCodeUnits) {
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    char16_t c = static_cast<char16_t>(u);
    XmlCharKind expected;
    switch (u) {
      case 0x0A: expected = XmlCharKind::kLineFeed; break;
      case 0x0D: expected = XmlCharKind::kCarriageReturn; break;
      case 0x27: expected = XmlCharKind::kSingleQuote; break;
      case 0x22: expected = XmlCharKind::kDoubleQuote; break;
      case 0x26: expected = XmlCharKind::kAmpersand; break;
      case 0x3C: expected = XmlCharKind::kLowerThan; break;
      case 0x3E: expected = XmlCharKind::kGreaterThan; break;
      case 0x5B: expected = XmlCharKind::kSquareBracketOpen; break;
      case 0x5D: expected = XmlCharKind::kSquareBracketClose; break;
      default:
        // Line feed and carriage return have their own cases above, so tab is the only unit below
        // 0x20 left to accept here. The upper range takes in the surrogates.
        expected = (u == 0x09 || (u >= 0x20 && u <= 0xFFFD)) ? XmlCharKind::kCharacter
                                                              : XmlCharKind::kInvalid;
    }
    // ASSERT rather than EXPECT ends the test at the first mismatch, where a wrong range could
    // otherwise report thousands of failures.
    ASSERT_EQ(GetXmlCharKind(c), expected) << u;
    ASSERT_EQ(IsWhiteSpaceChar(c), u == 9 || u == 10 || u == 13 || u == 32) << u;
    ASSERT_EQ(IsDecimalDigit(c), u >= '0' && u <= '9') << u;
    ASSERT_EQ(IsHexDigit(c), (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') ||
                                 (u >= 'a' && u <= 'f'))
        << u;
    ASSERT_EQ(IsSignChar(c), u == '+' || u == '-') << u;
    ASSERT_EQ(IsNameBreakChar(c), u <= 0x20 || u == '"' || u == '\'' || u == '/' ||
                                      (u >= '<' && u <= '?'))
        << u;
    // A run never passes a code unit that the tokenizer must look at, wherever it stands
    // (the vector path takes eight code units at a time, the tail one by one).
    const size_t at = u % 19;
    std::u16string text(19, u'a');
    text[at] = c;
    // An opening square bracket does not end a text run, but a closing one does.
    bool plain = expected == XmlCharKind::kCharacter || expected == XmlCharKind::kSquareBracketOpen;
    ASSERT_EQ(ScanTextRun(text), plain ? 19u : at) << u;
    // Content runs differ from text runs only in passing both kinds of quote. The expected result
    // is the full length when the unit is passed, otherwise its own index.
    bool content = plain || expected == XmlCharKind::kSingleQuote ||
                   expected == XmlCharKind::kDoubleQuote;
    ASSERT_EQ(ScanContentRun(text), content ? 19u : at) << u;
  }
}

TEST(XmlCharsTest, RunScannersStopAtTheFirstSpecialCodeUnit) {
  // The result is the index of the stopping unit, counted in code units: the opening bracket at 5
  // is passed and the closing one at 7 ends the run.
  EXPECT_EQ(ScanTextRun(u"ab c\u0416[x]y"), 7u);
  EXPECT_EQ(ScanTextRun(u"ab\"c"), 2u);
  EXPECT_EQ(ScanContentRun(u"ab\"c'd<"), 6u);
  // The carriage return already stops the run, so a line break is never partly consumed.
  EXPECT_EQ(ScanContentRun(u"abc\r\n"), 3u);
  EXPECT_EQ(ScanContentRun(u""), 0u);
}

// A function pointer lets predicates with the same signature share one table; desc names the
// failing row.
struct StringCase {
  const char* desc;
  bool (*test)(std::u16string_view);
  std::u16string_view text;
  bool expected;
};

TEST(XmlCharsTest, StringTests) {
  // Several answers are looser than the names suggest and are pinned as they are: empty text and a
  // lone sign pass IsNumber, and "#x" passes as an entity name while "#" does not. For
  // HasExtraWhiteSpace a CR LF pair counts as one break, so it is accepted between two letters,
  // but a space after it is extra. White space at either end is extra too, even a single space.
  // Comment text may not end in a hyphen, since that would run into the closing mark.
  const StringCase kCases[] = {
      {"all white space: empty", IsAllWhiteSpace, u"", true},
      {"all white space: mix", IsAllWhiteSpace, u" \t\r\n", true},
      {"all white space: letter", IsAllWhiteSpace, u" a ", false},
      {"all xml chars: empty", IsAllXmlChars, u"", true},
      {"all xml chars: surrogates", IsAllXmlChars, u"a\xD800\xDC00", true},
      {"all xml chars: FFFE", IsAllXmlChars, u"a\xFFFE", false},
      {"name: empty", IsValidXmlName, u"", false},
      {"name: a1", IsValidXmlName, u"a1", true},
      {"name: 1a", IsValidXmlName, u"1a", false},
      {"name: prefixed", IsValidXmlName, u"x:y-z.w", true},
      {"name: space", IsValidXmlName, u"a b", false},
      {"entity: amp", IsValidEntityName, u"amp", true},
      {"entity: #38", IsValidEntityName, u"#38", true},
      {"entity: #x26", IsValidEntityName, u"#x26", true},
      {"entity: #x alone", IsValidEntityName, u"#x", true},
      {"entity: #x2G", IsValidEntityName, u"#x2G", false},
      {"entity: lone #", IsValidEntityName, u"#", false},
      {"entity: #X26", IsValidEntityName, u"#X26", false},
      {"entity: a<", IsValidEntityName, u"a<", false},
      {"entity: single letter", IsValidEntityName, u"a", true},
      {"entity: single digit", IsValidEntityName, u"1", false},
      {"entity: empty", IsValidEntityName, u"", false},
      {"number: empty", IsNumber, u"", true},
      {"number: signed", IsNumber, u"-12", true},
      {"number: sign only", IsNumber, u"+", true},
      {"number: inner sign", IsNumber, u"1-2", false},
      {"number: letter", IsNumber, u"1a", false},
      {"extra: a b", HasExtraWhiteSpace, u"a b", false},
      {"extra: a  b", HasExtraWhiteSpace, u"a  b", true},
      {"extra: leading", HasExtraWhiteSpace, u" a", true},
      {"extra: trailing", HasExtraWhiteSpace, u"a\n", true},
      {"extra: CR LF", HasExtraWhiteSpace, u"a\r\nb", false},
      {"extra: CR LF space", HasExtraWhiteSpace, u"a\r\n b", true},
      {"extra: TAB space", HasExtraWhiteSpace, u"a\t b", true},
      {"extra: empty", HasExtraWhiteSpace, u"", false},
      {"extra: one space", HasExtraWhiteSpace, u" ", true},
      {"cdata: plain", IsValidCDataText, u"a]]b>", true},
      {"cdata: end", IsValidCDataText, u"a]]>b", false},
      {"comment: empty", IsValidCommentText, u"", true},
      {"comment: a-b", IsValidCommentText, u"a-b", true},
      {"comment: a--b", IsValidCommentText, u"a--b", false},
      {"comment: ab-", IsValidCommentText, u"ab-", false},
      {"pi: empty", IsValidPIContent, u"", true},
      {"pi: plain", IsValidPIContent, u"a?b>", true},
      {"pi: end", IsValidPIContent, u"a?>", false},
  };
  for (const StringCase& k : kCases) {
    SCOPED_TRACE(k.desc);
    EXPECT_EQ(k.test(k.text), k.expected);
  }
}

TEST(XmlCharsTest, PreserveWhiteSpaceTexts) {
  EXPECT_EQ(PreserveWhiteSpaceFromText(u"preserve"), XMLPreserveWhiteSpace::kPreserve);
  // A whole-word comparison would fail here: "Pxyz" is taken as preserve. The empty text falls
  // back to default.
  EXPECT_EQ(PreserveWhiteSpaceFromText(u"Pxyz"), XMLPreserveWhiteSpace::kPreserve);
  EXPECT_EQ(PreserveWhiteSpaceFromText(u"default"), XMLPreserveWhiteSpace::kDefault);
  EXPECT_EQ(PreserveWhiteSpaceFromText(u""), XMLPreserveWhiteSpace::kDefault);
  EXPECT_EQ(PreserveWhiteSpaceToText(XMLPreserveWhiteSpace::kPreserve), u"preserve");
  // Writing kInherit gives "default", so text and value do not round trip for it.
  EXPECT_EQ(PreserveWhiteSpaceToText(XMLPreserveWhiteSpace::kInherit), u"default");
  EXPECT_EQ(PreserveWhiteSpaceToText(XMLPreserveWhiteSpace::kDefault), u"default");
}

TEST(XmlCharsTest, QualifiedNames) {
  // Stale contents prove that both outputs are assigned, including the prefix when the name has no
  // colon.
  std::u16string prefix = u"junk", local = u"junk";
  // The split is at the first colon; later ones stay in the local name.
  SplitQualifiedName(u"a:b:c", prefix, local);
  EXPECT_EQ(prefix, u"a");
  EXPECT_EQ(local, u"b:c");
  SplitQualifiedName(u":b", prefix, local);
  EXPECT_EQ(prefix, u"");
  EXPECT_EQ(local, u"b");
  SplitQualifiedName(u"plain", prefix, local);
  EXPECT_EQ(prefix, u"");
  EXPECT_EQ(local, u"plain");

  EXPECT_TRUE(LocalNameForPrefix(u"x:y", u"x", local));
  EXPECT_EQ(local, u"y");
  EXPECT_TRUE(LocalNameForPrefix(u":y", u"", local));
  EXPECT_EQ(local, u"y");
  // The prefix must be followed by a colon; merely starting with the same letters is not enough.
  EXPECT_FALSE(LocalNameForPrefix(u"xy", u"x", local));
  EXPECT_FALSE(LocalNameForPrefix(u"x", u"x", local));
  EXPECT_FALSE(LocalNameForPrefix(u"y:x", u"x", local));
  // An empty prefix still needs the colon: ":y" matches above, a bare "y" does not.
  EXPECT_FALSE(LocalNameForPrefix(u"y", u"", local));

  EXPECT_EQ(JoinQualifiedName(u"a", u"b"), u"a:b");
  // The colon is written only when both parts have text, so an empty local name leaves the prefix
  // alone.
  EXPECT_EQ(JoinQualifiedName(u"xmlns", u""), u"xmlns");
  EXPECT_EQ(JoinQualifiedName(u"", u"b"), u"b");
  EXPECT_EQ(JoinQualifiedName(u"", u""), u"");
}

TEST(XmlCharsTest, SplitByDelimiter) {
  // The quotes flag says whether a delimiter between quotes is kept as ordinary text.
  struct Case {
    const char* desc;
    std::u16string_view text;
    bool quotes;
    std::vector<std::u16string> parts;
  };
  // Each delimiter that splits adds one part, so "a/b/" gives three parts, the last empty. Empty
  // text is the exception and gives no parts rather than one empty part. With quotes on, an
  // unclosed quote protects the rest of the text, so "a'/b" stays whole.
  const Case kCases[] = {
      {"two parts", u"a/b", false, {u"a", u"b"}},
      {"trailing slash", u"a/b/", false, {u"a", u"b", u""}},
      {"leading slash", u"/a", false, {u"", u"a"}},
      {"empty text", u"", false, {}},
      {"only a slash", u"/", false, {u"", u""}},
      {"quoted slash kept", u"a\"/\"b/c", true, {u"a\"/\"b", u"c"}},
      {"quoted slash split", u"a\"/\"b/c", false, {u"a\"", u"\"b", u"c"}},
      {"apostrophes", u"x[@a='1/2']/y", true, {u"x[@a='1/2']", u"y"}},
      {"unclosed quote", u"a'/b", true, {u"a'/b"}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.desc);
    // The old entry must be gone afterwards: the function replaces the list instead of appending
    // to it.
    std::vector<std::u16string> list = {u"old"};
    SplitByDelimiter(k.text, u'/', list, k.quotes);
    EXPECT_EQ(list, k.parts);
  }
}

TEST(XmlCharsTest, FixedTexts) {
  EXPECT_EQ(XmlLineBreakText(XMLLineBreak::kLF), u"\n");
  EXPECT_EQ(XmlLineBreakText(XMLLineBreak::kCR), u"\r");
  EXPECT_EQ(XmlLineBreakText(XMLLineBreak::kCRLF), u"\r\n");
  // kDoNotProcess still has a line break text, the same as kCRLF.
  EXPECT_EQ(XmlLineBreakText(XMLLineBreak::kDoNotProcess), u"\r\n");
  // The numeric values are pinned, so inserting an enumerator ahead of these fails here.
  EXPECT_EQ(static_cast<int>(XMLNodeType::kProcessingInstruction), 9);
  EXPECT_EQ(static_cast<int>(XmlCharKind::kInvalid), 10);
  EXPECT_STREQ(XMLDOMException("x").ClassName(), "XMLDOMException");
}

}  // namespace
}  // namespace tolvane::text
