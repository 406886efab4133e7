/*
 * Checks the pieces under the XML reader one by one: the pooled token list, the entity table, the
 * settings and their DTD loader, and the functions that read a single reference or line break. A
 * DTD goes through a TextReader into the settings, which fill their entity list, and the tests
 * then look the stored values up by name or index. The reference tests hand over only the text
 * behind the ampersand and check both the value and where the reader stands afterwards. Many cases
 * run in strict and lenient mode, because the same input may be an error in one and plain text in
 * the other.
 */
#include "tokenizer/reader/xml_reader_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exception.h"
#include "tokenizer/reader/xml_reader_token.h"

namespace TOLVANE_NAMESPACE::xml {
namespace {

using text::TextReader;

// ReserveToken hands out the record at position Count(), and only CommitToken makes it count.
// Clear resets the count but keeps the records, so positions 0 and 1 come back as the same
// objects.
TEST(XMLReaderTokenListTest, ReusesRecordsByPosition) {
  XMLReaderTokenList list;
  XMLReaderToken* first = list.ReserveToken();
  EXPECT_EQ(list.ReserveToken(), first);  // not in use until committed
  // This name is still there after Clear, so code that reserves a record must set the fields it
  // relies on instead of expecting them empty.
  first->token_name = u"kept";
  list.CommitToken();
  XMLReaderToken* second = list.ReserveToken();
  list.CommitToken();
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(second), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf(second), -1);  // a spare record is not in use
  XMLReaderToken* again = list.ReserveToken();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->token_name, u"kept");
  // The record reserved above was not committed, so the list is empty here: deleting from it must
  // leave the count at 0, not at -1.
  list.DeleteLast();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetToken(1), second);  // tested against the pool
  // Two records were ever created, so index 1 is accepted even with Count() at 0, and 2 is the
  // first index that throws.
  EXPECT_THROW(list.GetToken(2), platform::ListIndexError);
  EXPECT_THROW(list.GetToken(-1), platform::ListIndexError);
}

// The order quot, amp, apos, lt, gt is fixed: these are the indexes 0 to 4 that SetValue and
// PredefinedUnit take for the predefined entities.
TEST(XMLReaderEntityListTest, StartsWithThePredefinedEntities) {
  XMLReaderEntityList list;
  ASSERT_EQ(list.Count(), 5);
  const char16_t* names[] = {u"quot", u"amp", u"apos", u"lt", u"gt"};
  const char16_t* values[] = {u"\"", u"&", u"'", u"<", u">"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list.EntityNames(i), names[i]);
    EXPECT_EQ(list.EntityValues(i), values[i]);
  }
  // Replacing keeps the entry at its index, so the count stays 5 and index 3 now gives the new
  // value.
  list.AddOrReplace(u"lt", u"less");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.EntityValues(3), u"less");
  std::u16string value;
  // Names differ by letter case, so LT does not find lt.
  EXPECT_FALSE(list.Find(u"LT", value));
  EXPECT_EQ(value, u"");
  list.AddOrReplace(u"e", u"x");
  // Clear does more than drop added entries: it also undoes the replacement of lt, whose value is
  // the less-than sign again.
  list.Clear();
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.IndexOf(u"e"), -1);
  EXPECT_EQ(list.EntityValues(3), u"<");
}

// The tokenizer reads the predefined values from PredefinedUnit without a lookup: every way
// of changing the table must show there.
TEST(XMLReaderEntityListTest, PredefinedUnitsFollowEveryChange) {
  // PredefinedUnit gives the value as one code unit, or 0 when the value is empty or longer than
  // one unit. The 0 tells the caller that this shortcut does not apply.
  XMLReaderEntityList list;
  const char16_t predefined[] = {u'"', u'&', u'\'', u'<', u'>'};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.PredefinedUnit(i), predefined[i]);
  list.AddOrReplace(u"lt", u"L");
  EXPECT_EQ(list.PredefinedUnit(3), u'L');
  list.AddOrReplace(u"gt", u"greater");
  EXPECT_EQ(list.PredefinedUnit(4), 0);  // no longer one code unit
  // SetValue changes an entry by index and AddOrReplace by name; both paths have to refresh the
  // unit, or the tokenizer would go on using the old value.
  list.SetValue(1, u"+");
  EXPECT_EQ(list.PredefinedUnit(1), u'+');
  list.SetValue(0, u"");
  EXPECT_EQ(list.PredefinedUnit(0), 0);
  // The copy starts with the predefined units of its own, so an Assign that copied only names and
  // values would still show the less-than sign at index 3 instead of L.
  XMLReaderEntityList copy;
  copy.Assign(list);
  // The state after the changes above: quot was emptied (0), amp became a plus sign, apos was not
  // touched, lt became L, and gt has seven characters (0).
  const char16_t changed[] = {0, u'+', u'\'', u'L', 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.PredefinedUnit(i), changed[i]);
  copy.Clear();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.PredefinedUnit(i), predefined[i]);
}

// Each setting is moved away from its default before the copy. A field left out of Assign would
// keep the default in the target and fail its check.
TEST(XMLReaderSettingsTest, DefaultsAndAssign) {
  XMLReaderSettings source;
  EXPECT_EQ(source.BreakReading(), text::XMLBreakReading::kAfterDocumentElement);
  EXPECT_EQ(source.LineBreak(), text::XMLLineBreak::kCRLF);
  EXPECT_TRUE(source.StrictXML());
  EXPECT_TRUE(source.RecognizeXMLDeclaration());
  EXPECT_TRUE(source.ExpandEntities());
  EXPECT_EQ(source.ErrorHandling(), text::TextReaderErrorHandling::kRaiseAndEat);
  EXPECT_FALSE(source.WellFormed());
  source.SetBreakReading(text::XMLBreakReading::kNone);
  source.SetLineBreak(text::XMLLineBreak::kLF);
  source.SetStrictXML(false);
  source.SetRecognizeXMLDeclaration(false);
  source.SetExpandEntities(false);
  source.SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  source.SetWellFormed(true);
  // The entity table belongs to the settings, so Assign has to carry declared entities over along
  // with the flags.
  source.EntityList().AddOrReplace(u"e", u"x");
  XMLReaderSettings target;
  target.Assign(source);
  EXPECT_EQ(target.BreakReading(), text::XMLBreakReading::kNone);
  EXPECT_EQ(target.LineBreak(), text::XMLLineBreak::kLF);
  EXPECT_FALSE(target.StrictXML());
  EXPECT_FALSE(target.RecognizeXMLDeclaration());
  EXPECT_FALSE(target.ExpandEntities());
  EXPECT_EQ(target.ErrorHandling(), text::TextReaderErrorHandling::kRaise);
  EXPECT_TRUE(target.WellFormed());
  std::u16string value;
  EXPECT_TRUE(target.EntityList().Find(u"e", value));
  EXPECT_EQ(value, u"x");
}

// --- DTD reader ---

struct DTDResult {
  // True when the reader holds no parse error; the error text is empty in that case.
  bool ok;
  std::string error;
};

// The result is copied into a struct because the reader holding the parse error is local and gone
// on return. With kRaise in the settings, a bad DTD would leave this function as an exception
// instead.
DTDResult LoadDTD(XMLReaderSettings& settings, std::u16string_view dtd) {
  TextReader reader(16384);
  reader.InitString(dtd);
  // The reader has an error mode of its own, so the one in the settings must be passed on before
  // loading.
  reader.SetErrorHandling(settings.ErrorHandling());
  settings.LoadDTD(reader, false);
  return {reader.ParseError() == nullptr,
          reader.ParseError() ? reader.ParseError()->Reason() : std::string()};
}

// A missing entity is reported with EXPECT_TRUE, since the ASSERT macros need a function returning
// void. The caller's comparison still runs after such a failure.
std::u16string Value(const XMLReaderSettings& settings, std::u16string_view name) {
  std::u16string value;
  EXPECT_TRUE(settings.EntityList().Find(name, value)) << "no entity";
  return value;
}

TEST(XMLReaderSettingsTest, LoadsGeneralEntityDeclarations) {
  XMLReaderSettings settings;
  EXPECT_TRUE(settings.LoadDTDFromString(u"<!ENTITY copy \"(c)\">"));
  // Five predefined entities plus the declared one.
  EXPECT_EQ(settings.EntityList().Count(), 6);
  EXPECT_EQ(Value(settings, u"copy"), u"(c)");
  // Accepts the keyword in lower case, a newline and a tab as separators, single quotes, and white
  // space before the closing bracket.
  EXPECT_TRUE(settings.LoadDTDFromString_UTF8("<!entity\ne\t'x'\n>"));
  EXPECT_EQ(settings.EntityList().Count(), 6);  // every read starts from the predefined ones
  EXPECT_EQ(settings.EntityList().IndexOf(u"copy"), -1);
  EXPECT_EQ(Value(settings, u"e"), u"x");
}

TEST(XMLReaderSettingsTest, EntityNamesChosenToCollideMoveTheTableToTheKeyedHash) {
  // Blocks "aa" and "bm" change the name hash alike, so all these names share one hash.
  auto name = [](int i) {
    // Each of the 14 bits of i adds one two-character block, so the names are distinct and all 29
    // characters long. For i = 5, binary 101, the last three blocks are bm, aa, bm and the eleven
    // before them aa.
    std::u16string s = u"e";
    for (int bit = 13; bit >= 0; --bit) s += (i >> bit) & 1 ? u"bm" : u"aa";
    return s;
  };
  const int n = 3000;
  std::u16string dtd;
  for (int i = 0; i < n; ++i) dtd += u"<!ENTITY " + name(i) + u" 'v" + name(i) + u"'>";
  XMLReaderSettings settings;
  // A new table starts on the plain hash; only the load of 3000 colliding names below may switch
  // it.
  EXPECT_FALSE(settings.EntityList().UsesKeyedHash());
  ASSERT_TRUE(settings.LoadDTDFromString(dtd));
  EXPECT_TRUE(settings.EntityList().UsesKeyedHash());
  ASSERT_EQ(settings.EntityList().Count(), n + 5);
  // A sample of the names is enough. The five predefined entities come first, so name(11) must
  // stand at index 16: changing the hash must not reorder the entries.
  for (int i = 0; i < n; i += 11) {
    ASSERT_EQ(settings.EntityList().IndexOf(name(i)), i + 5);
    ASSERT_EQ(Value(settings, name(i)), u"v" + name(i));
  }
  // Entries added before the change of hash must be found afterwards as well.
  EXPECT_EQ(Value(settings, u"amp"), u"&");
  // The next read starts again from the predefined entities, on the plain hash.
  ASSERT_TRUE(settings.LoadDTDFromString(u"<!ENTITY copy '(c)'>"));
  EXPECT_FALSE(settings.EntityList().UsesKeyedHash());
}

// The declaration of p has to be read to its end for q to be found behind it, but the count is
// only 6: the predefined five and q.
TEST(XMLReaderSettingsTest, ParameterEntitiesAreReadButNotStored) {
  XMLReaderSettings settings;
  EXPECT_TRUE(settings.LoadDTDFromString(u"<!ENTITY % p \"x\"><!ENTITY q 'y'>"));
  EXPECT_EQ(settings.EntityList().Count(), 6);
  EXPECT_EQ(settings.EntityList().IndexOf(u"p"), -1);
  EXPECT_EQ(Value(settings, u"q"), u"y");
}

TEST(XMLReaderSettingsTest, ExternalEntityIsAnErrorInBothModes) {
  for (bool strict : {true, false}) {
    XMLReaderSettings settings;
    settings.SetStrictXML(strict);
    DTDResult r =
        LoadDTD(settings, u"<!ENTITY a \"1\"><!ENTITY e SYSTEM \"e.xml\"><!ENTITY b 'x'>");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "\"e\" entity value must be enclosed in quotes.");
    // Loading stops at the faulty declaration without rolling back: a, declared before it, stays
    // in the table, and b, behind it, is not reached.
    EXPECT_EQ(Value(settings, u"a"), u"1");
    EXPECT_EQ(settings.EntityList().IndexOf(u"b"), -1);
    // PUBLIC fails like SYSTEM, since a quote is expected right after the name. In the default
    // error mode the load returns false instead of throwing.
    EXPECT_FALSE(settings.LoadDTDFromString(u"<!ENTITY e PUBLIC \"p\" \"e.xml\">"));
  }
}

// References are replaced while the declaration is read. The value of a becomes "<bA", so b is
// stored as "[<bA]" and keeps that text although a is declared again later; the later declaration
// of a wins for a itself.
TEST(XMLReaderSettingsTest, EntityValuesExpandReferencesWhenDeclared) {
  XMLReaderSettings settings;
  EXPECT_TRUE(settings.LoadDTDFromString(
      u"<!ENTITY a \"&lt;b&#65;\"><!ENTITY b \"[&a;]\"><!ENTITY a \"new\">"));
  EXPECT_EQ(Value(settings, u"b"), u"[<bA]");
  EXPECT_EQ(Value(settings, u"a"), u"new");

  // An entity can only be used after its declaration. Strict mode rejects the early reference;
  // lenient mode stores it as written, and the later declaration does not change the stored text.
  DTDResult strict = LoadDTD(settings, u"<!ENTITY x \"&later;\"><!ENTITY later \"v\">");
  EXPECT_FALSE(strict.ok);
  EXPECT_EQ(strict.error, "\"&later;\" is not a valid entity.");
  settings.SetStrictXML(false);
  EXPECT_TRUE(LoadDTD(settings, u"<!ENTITY x \"&later;\"><!ENTITY later \"v\">").ok);
  EXPECT_EQ(Value(settings, u"x"), u"&later;");
}

TEST(XMLReaderSettingsTest, LineBreaksInEntityValues) {
  XMLReaderSettings settings;
  EXPECT_TRUE(settings.LoadDTDFromString(u"<!ENTITY e \"a\nb\r\nc\">"));
  // With the default setting the lone LF becomes CR LF, while the existing CR LF pair counts as
  // one break and is not doubled.
  EXPECT_EQ(Value(settings, u"e"), u"a\r\nb\r\nc");
  settings.SetLineBreak(text::XMLLineBreak::kDoNotProcess);
  EXPECT_TRUE(settings.LoadDTDFromString(u"<!ENTITY e \"a\nb\">"));
  EXPECT_EQ(Value(settings, u"e"), u"a\nb");
}

TEST(XMLReaderSettingsTest, InvalidCharacters) {
  XMLReaderSettings settings;
  // The same kind of character gives a different message depending on where it stands: between
  // declarations, in a quoted value, or at the start of a name.
  DTDResult outside = LoadDTD(settings, u"<!-- \x01 -->");
  EXPECT_EQ(outside.error, "The character \"0x0001\" cannot occur in text.");
  DTDResult inside = LoadDTD(settings, u"<!ENTITY e \"\x02\">");
  EXPECT_EQ(inside.error, "The character \"0x0002\" cannot occur in attribute.");
  DTDResult name = LoadDTD(settings, u"<!ENTITY 1e \"x\">");
  EXPECT_EQ(name.error, "The character \"1\" cannot occur in element header.");
  settings.SetStrictXML(false);
  // Lenient mode skips the control character in the comment and stores the one in the value
  // unchanged.
  EXPECT_TRUE(LoadDTD(settings, u"<!-- \x01 --><!ENTITY e \"\x02\">").ok);
  EXPECT_EQ(Value(settings, u"e"), u"\x02");
}

// In this mode the load call itself throws, with the same code and reason that the other modes
// leave in the reader's parse error.
TEST(XMLReaderSettingsTest, RaiseModeThrowsFromTheLoadOperations) {
  XMLReaderSettings settings;
  settings.SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  try {
    settings.LoadDTDFromString(u"<!ENTITY e SYSTEM 'x'>");
    FAIL() << "no exception";
  } catch (const XMLReaderInvalidCharacter& e) {
    EXPECT_EQ(e.ErrorCode(), 5);
    EXPECT_EQ(e.Reason(), "\"e\" entity value must be enclosed in quotes.");
  }
}

TEST(XMLReaderSettingsTest, LoadsFromBuffersAndFiles) {
  XMLReaderSettings settings;
  std::string utf8 = "\xEF\xBB\xBF<!ENTITY e \"\xC3\xA9\">";
  // Without an encoding argument the three-byte mark at the front decides for UTF-8 and is not
  // taken as content.
  EXPECT_TRUE(settings.LoadFromBuffer(utf8.data(), static_cast<int64_t>(utf8.size()), nullptr));
  EXPECT_EQ(Value(settings, u"e"), u"\u00E9");
  // Skipping three bytes removes the mark, so this time the encoding is given by the caller.
  text::ByteArray bytes(utf8.begin() + 3, utf8.end());
  EXPECT_TRUE(settings.LoadFromBuffer(bytes, text::Encoding::UTF8()));
  EXPECT_EQ(Value(settings, u"e"), u"\u00E9");
  // A file that cannot be opened throws even in the default error mode, which only concerns parse
  // errors.
  EXPECT_THROW(settings.LoadDTDFromFile("/nonexistent/x.dtd", nullptr), platform::FileOpenError);
}

TEST(XMLReaderSettingsTest, EntityBombStopsAtTheBudget) {
  // Twelve characters, multiplied by ten at each level: l1 would hold 120, l2 1200, and l9 twelve
  // billion. As values are expanded when declared, the limit has to stop the load itself.
  std::u16string dtd = u"<!ENTITY l0 \"lollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    // The name is built from a single digit, so the levels must stay within 0 to 9. For i = 1 this
    // is the reference to l0.
    std::u16string prev = u"&l" + std::u16string(1, static_cast<char16_t>(u'0' + i - 1)) + u";";
    dtd += u"<!ENTITY l" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u" \"";
    for (int k = 0; k < 10; ++k) dtd += prev;
    dtd += u"\">";
  }
  // Going over the limit is an error in lenient mode too; it is not treated like an unknown
  // reference, which would be kept as text.
  for (bool strict : {true, false}) {
    XMLReaderSettings settings;
    settings.SetStrictXML(strict);
    DTDResult r = LoadDTD(settings, dtd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The entity expansion limit was exceeded.");
    // Adds up what was really stored, including one unit for each predefined entity, to show that
    // the values kept before the stop stay within the budget.
    int64_t total = 0;
    for (int32_t i = 0; i < settings.EntityList().Count(); ++i) {
      total += static_cast<int64_t>(settings.EntityList().EntityValues(i).size());
    }
    EXPECT_LE(total, kEntityExpansionMinBudget);
  }
}

// --- references and line breaks ---

struct EntityCase {
  const char16_t* input;  // what follows the "&"
  bool strict;
  bool ok;
  // Empty in each case that fails.
  const char16_t* value;
  // What was read between the ampersand and the end of the reference, with the number sign and the
  // x of a character reference.
  const char16_t* name;
  // The text consumed, starting with the ampersand; the semicolon is part of it only when it was
  // there. Lenient callers can put this back as plain text.
  const char16_t* raw;
  char16_t next;  // the code unit read after the call (0: the input ended)
};

// Covers the edges of the number range: 10FFFF is the last valid one and splits into the pair DBFF
// DFFF, 110000 is one too many, and 100000000 in hex is 2 to the 32nd, which would wrap to 0 in 32
// bits. The x must be lower case.
const EntityCase kEntityCases[] = {
    {u"amp;x", true, true, u"&", u"amp", u"&amp;", u'x'},
    {u"#65;x", true, true, u"A", u"#65", u"&#65;", u'x'},
    {u"#x41;x", true, true, u"A", u"#x41", u"&#x41;", u'x'},
    {u"#x0041;x", true, true, u"A", u"#x0041", u"&#x0041;", u'x'},
    {u"#X41;", true, false, u"", u"#", u"&#", u'X'},
    {u"foo;x", true, false, u"", u"foo", u"&foo;", u'x'},
    {u"foo x", true, false, u"", u"foo", u"&foo", u' '},
    {u" x", true, false, u"", u"", u"&", u' '},
    {u";x", true, false, u"", u"", u"&", u';'},
    {u"", true, false, u"", u"", u"&", 0},
    {u"#x", false, false, u"", u"#x", u"&#x", 0},
    {u"#1;", true, false, u"", u"#1", u"&#1;", 0},
    {u"#1;", false, true, u"\x01", u"#1", u"&#1;", 0},
    {u"#x10FFFF;", true, true, u"\xDBFF\xDFFF", u"#x10FFFF", u"&#x10FFFF;", 0},
    {u"#x110000;", false, false, u"", u"#x110000", u"&#x110000;", 0},
    {u"#0;", false, false, u"", u"#0", u"&#0;", 0},
    {u"#99999999999;", false, false, u"", u"#99999999999", u"&#99999999999;", 0},
    {u"#x100000000;", false, false, u"", u"#x100000000", u"&#x100000000;", 0},
    {u"#;", false, false, u"", u"#", u"&#;", 0},
    {u"amp", true, false, u"", u"amp", u"&amp", 0},
};

TEST(ProcessEntityTest, ReadsOneReference) {
  // A large block takes each reference from the block in one step; a block of two code units
  // makes every reference cross block ends and be read code unit by code unit.
  for (int32_t block_size : {16384, 4}) {
    for (const EntityCase& c : kEntityCases) {
      SCOPED_TRACE(std::string(c.input, c.input + std::char_traits<char16_t>::length(c.input)) +
                   " block " + std::to_string(block_size));
      XMLReaderSettings settings;
      settings.SetStrictXML(c.strict);
      TextReader reader(block_size);
      reader.InitString(c.input);
      text::TextBuffer work(16);
      // The old content shows that a failed call empties the value instead of leaving what the
      // caller had in it.
      std::u16string value = u"stale", name, raw;
      EXPECT_EQ(ProcessEntity(settings, reader, work, value, name, raw), c.ok);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(raw, c.raw);
      char16_t next = 0;
      // At the end of the input this read fails and next keeps its 0, which is what the table
      // expects there.
      reader.ReadNextChar(next);
      EXPECT_EQ(next, c.next);
    }
  }
}

// The one-step reading of the common references must take exactly what ReadReference takes
// and give the same value; everything else it must leave to ReadReference (length 0).
TEST(ReadShortReferenceTest, AgreesWithReadReference) {
  // Lengths count the semicolon but not the ampersand, so "lt;" is 3 and "#0065;" is 6. The unit
  // is compared only when the length is not 0.
  struct Case {
    const char16_t* input;  // what follows the "&"
    bool strict;
    const char16_t* lt_value;  // the table's value of "lt" (nullptr: the predefined one)
    size_t length;             // what ReadShortReference takes; 0: it leaves it
    char16_t unit;
  } cases[] = {
      {u"lt;x", true, nullptr, 3, u'<'},
      {u"gt;", true, nullptr, 3, u'>'},
      {u"amp;x", true, nullptr, 4, u'&'},
      {u"quot;x", true, nullptr, 5, u'"'},
      {u"apos;x", true, nullptr, 5, u'\''},
      {u"#13;x", true, nullptr, 4, u'\r'},
      {u"#10;", true, nullptr, 4, u'\n'},
      {u"#9;", true, nullptr, 3, u'\t'},
      {u"#0065;", true, nullptr, 6, u'A'},
      {u"#x41;", true, nullptr, 5, u'A'},
      {u"#xfFfD;", true, nullptr, 7, 0xFFFD},
      {u"#xE000;", false, nullptr, 7, 0xE000},
      {u"#55295;", true, nullptr, 7, 0xD7FF},
      {u"lt;", true, u"L", 3, u'L'},
      // Left to ReadReference: a longer or missing value, controls, surrogates,
      // non-characters, numbers beyond one code unit or too many digits, other names,
      // references that do not end in the block, and what is no reference at all.
      {u"lt;", true, u"<<", 0, 0},
      {u"lt;", true, u"", 0, 0},
      {u"#1;", false, nullptr, 0, 0},
      {u"#xD800;", false, nullptr, 0, 0},
      {u"#xFFFE;", false, nullptr, 0, 0},
      {u"#x10000;", true, nullptr, 0, 0},
      {u"#00000065;", true, nullptr, 0, 0},
      {u"#X41;", true, nullptr, 0, 0},
      {u"#;", true, nullptr, 0, 0},
      {u"#65", true, nullptr, 0, 0},
      {u"ltx;", true, nullptr, 0, 0},
      {u"lt", true, nullptr, 0, 0},
      {u"amp", true, nullptr, 0, 0},
      {u"quot", true, nullptr, 0, 0},
      {u"Lt;", true, nullptr, 0, 0},
      {u"nbsp;", true, nullptr, 0, 0},
      {u" lt;", true, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input, c.input + std::char_traits<char16_t>::length(c.input)));
    XMLReaderSettings settings;
    settings.SetStrictXML(c.strict);
    // A replaced value must be used by the shortcut as well: L is delivered as it is, while an
    // empty or two-character value makes it step back.
    if (c.lt_value != nullptr) settings.EntityList().AddOrReplace(u"lt", c.lt_value);
    char16_t unit = 0;
    EXPECT_EQ(ReadShortReference(settings, c.input, unit), c.length);
    if (c.length == 0) continue;
    EXPECT_EQ(unit, c.unit);
    TextReader reader(16384);
    reader.InitString(c.input);
    text::TextBuffer work(16);
    ReferenceResult reference;
    ASSERT_TRUE(ReadReference(settings, reader, work, reference));
    EXPECT_EQ(reference.value, std::u16string(1, c.unit));
    // The input starts behind the ampersand at position 0, so the slow path must have moved
    // exactly as far as the shortcut claims.
    EXPECT_EQ(reader.FilePosition(), static_cast<int64_t>(c.length));
  }
}

// The caller has already read the first character of the break. Only a CR needs a look at the next
// character, to take a following LF with it; at the end of the input there is none, and the break
// is still delivered.
TEST(ProcessLineBreakTest, DeliversTheConfiguredBreak) {
  struct Case {
    text::XMLLineBreak line_break;
    const char16_t* input;
    const char16_t* output;
    const char16_t* rest;
  } cases[] = {
      {text::XMLLineBreak::kCRLF, u"\r\nx", u"\r\n", u"x"},
      {text::XMLLineBreak::kLF, u"\rx", u"\n", u"x"},
      {text::XMLLineBreak::kCR, u"\nx", u"\r", u"x"},
      {text::XMLLineBreak::kDoNotProcess, u"\r\nx", u"\r", u"\nx"},
      {text::XMLLineBreak::kLF, u"\r", u"\n", u""},
  };
  for (const Case& c : cases) {
    XMLReaderSettings settings;
    settings.SetLineBreak(c.line_break);
    TextReader reader(16384);
    reader.InitString(c.input);
    char16_t first;
    ASSERT_TRUE(reader.ReadNextChar(first));
    text::TextBuffer buffer(16);
    ProcessLineBreak(first, settings, reader, buffer);
    EXPECT_EQ(buffer.View(), c.output);
    // Asking for more characters than are left returns the remainder, which shows whether the LF
    // of a pair was consumed or, with kDoNotProcess, left in place.
    EXPECT_EQ(reader.ReadString(10, false), c.rest);
  }
}

}  // namespace
}  // namespace tolvane::xml
