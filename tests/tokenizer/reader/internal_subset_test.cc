/*
 * Checks how InternalSubset reads the part of a DOCTYPE between the square brackets: which input
 * it rejects and with what message and position, what it keeps of the declarations, and how far it
 * expands entities. Nearly all tests hand a string to ReadSubset, which runs Read on a silent
 * TextReader and packs the first error, or the text left behind the closing bracket, into an
 * Outcome. Tests that look at kept declarations pass their own InternalSubset and query it after
 * the read. Two tests build the reader themselves, one for UTF-16 input and one for error handling
 * that throws.
 */
#include "tokenizer/reader/internal_subset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/code_pages.h"
#include "tokenizer/reader/xml_reader_messages.h"
#include "tokenizer/reader/xml_reader_settings.h"

namespace TOLVANE_NAMESPACE::xml {
namespace {

// Settings for one read. The defaults describe a document that is not standalone and has no
// external subset, where an undeclared entity in a default value is an error unless a
// parameter-entity reference occurs somewhere in the subset.
struct Options {
  bool standalone = false;
  bool external_subset = false;
  // Goes to the TextReader constructor. A small value such as 16 makes declarations and line ends
  // fall across block boundaries.
  int32_t buffer_size = 16384;
};

// After a failed read reason, line and column are set and rest stays empty; after a good read it
// is the other way round. Check ok before relying on the others.
struct Outcome {
  bool ok = false;
  std::string reason;
  int64_t line = 0;
  int64_t column = 0;
  std::string rest;  // what the reader delivers after Read
};

// Reads subset (the text after "[") and reports the first error with its position.
Outcome ReadSubset(InternalSubset& subset, std::string_view input, const Options& options = {}) {
  // The reader lives only as long as this call, so everything a test needs from it is copied into
  // the Outcome before returning.
  text::TextReader reader(options.buffer_size);
  reader.InitString_UTF8(input);
  // In silent mode an error is recorded in ParseError and Read returns false; with kRaise it would
  // leave this function as an exception and no Outcome would be built.
  reader.SetErrorHandling(text::TextReaderErrorHandling::kSilent);
  // Clear comes first so that a subset used before starts empty, and the two flags follow it so
  // that clearing cannot undo them. Both must be set before Read, because they decide whether
  // undeclared entities are errors and whether declarations after an unread parameter entity
  // count.
  subset.Clear();
  subset.SetStandalone(options.standalone);
  subset.SetHasExternalSubset(options.external_subset);
  Outcome outcome;
  outcome.ok = subset.Read(reader);
  // Ties the two ways of reporting failure together for every input that passes through here: Read
  // returns true exactly when the reader holds no error.
  EXPECT_EQ(outcome.ok, reader.ParseError() == nullptr);
  if (reader.ParseError() != nullptr) {
    outcome.reason = reader.ParseError()->Reason();
    outcome.line = reader.ParseError()->Line();
    outcome.column = reader.ParseError()->LinePos();
  } else {
    // Draining the reader shows where Read stopped. It consumes the closing "]" and nothing after
    // it, so "]>rest" leaves ">rest".
    char16_t c;
    std::u16string rest;
    while (reader.ReadNextChar(c)) rest.push_back(c);
    outcome.rest = platform::Utf16ToUtf8(rest);
  }
  return outcome;
}

// For tests that need only the outcome. The subset is gone on return, so a test that wants to
// query declarations has to use the other overload.
Outcome ReadSubset(std::string_view input, const Options& options = {}) {
  InternalSubset subset;
  return ReadSubset(subset, input, options);
}

// Turns UTF-16 text into UTF-8 so that it can be compared with, and searched for, plain narrow
// literals.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// ---------------------------------------------------------------------------------------
// Each broken rule with its message and position (line, column after the code unit that
// shows the fault), and a valid twin that differs only in the fault.

struct RuleCase {
  const char* desc;
  const char* broken;
  const char* reason;
  int64_t line;
  // Counts the code units of the line up to and including the faulty one. In "<!ELEMENT a(b)>]"
  // the "(" is the twelfth, so the column is 12. A bad keyword is noticed only at the character
  // that ends it: "empty" fills columns 13 to 17 and the error is at 18.
  int64_t column;
  const char* valid;
  // Used for both the broken and the valid text of the row. Rows that leave it out get the default
  // Options.
  Options options = {};
};

// A fault inside an entity's text is reported at the ";" of the reference in the subset, not
// inside the entity: in the row with '<' as the value of e, that is column 39. An undeclared
// entity in a default is normally reported only at the final "]" (column 42 in its row), since a
// later parameter-entity reference could still excuse it. With standalone nothing can excuse it,
// so the last row reports it at the ";" in column 27.
const RuleCase kRuleCases[] = {
    {"element name needs white space before the content model", "<!ELEMENT a(b)>]",
     "White space is required before \"(\" in element declaration.", 1, 12,
     "<!ELEMENT a (b)>]"},
    {"one group cannot mix choice and sequence", "<!ELEMENT a (b|c,d)>]",
     "The character \",\" cannot occur in content model.", 1, 17, "<!ELEMENT a (b|c|d)>]"},
    {"mixed content with names ends with )*", "<!ELEMENT a (#PCDATA|b)>]",
     "The character \">\" cannot occur in content model.", 1, 24, "<!ELEMENT a (#PCDATA|b)*>]"},
    {"#PCDATA only first in the outer group", "<!ELEMENT a ((#PCDATA))>]",
     "The character \"#\" cannot occur in content model.", 1, 15, "<!ELEMENT a (#PCDATA)>]"},
    {"a group holds at least one particle", "<!ELEMENT a ()>]",
     "The character \")\" cannot occur in content model.", 1, 14, "<!ELEMENT a (b?)>]"},
    {"occurrence right after the group", "<!ELEMENT a (b) *>]",
     "The character \"*\" cannot occur in element declaration.", 1, 17, "<!ELEMENT a (b)*>]"},
    {"keywords are upper case", "<!ELEMENT a empty>]",
     "\"empty\" is not a valid keyword in element declaration.", 1, 18, "<!ELEMENT a EMPTY>]"},
    {"unknown declaration", "<!ELEMEN a EMPTY>]", "\"<!ELEMEN\" is not a valid markup declaration.",
     1, 9, "<!ELEMENT a EMPTY>]"},
    {"unknown attribute type", "<!ATTLIST a b STRING #IMPLIED>]",
     "\"STRING\" is not a valid keyword in attribute-list declaration.", 1, 21,
     "<!ATTLIST a b CDATA #IMPLIED>]"},
    {"attribute definitions are separated by white space",
     "<!ATTLIST a b CDATA 'x'c CDATA #IMPLIED>]",
     "White space is required before \"c\" in attribute-list declaration.", 1, 24,
     "<!ATTLIST a b CDATA 'x' c CDATA #IMPLIED>]"},
    {"NOTATION type lists its notations", "<!ATTLIST a b NOTATION n #IMPLIED>]",
     "The character \"n\" cannot occur in attribute-list declaration.", 1, 24,
     "<!ATTLIST a b NOTATION (n) #IMPLIED>]"},
    {"enumeration of name tokens", "<!ATTLIST a b (x|&) #IMPLIED>]",
     "The character \"&\" cannot occur in attribute-list declaration.", 1, 18,
     "<!ATTLIST a b (x|.5) #IMPLIED>]"},
    {"unknown default keyword", "<!ATTLIST a b CDATA #DEFAULT>]",
     "\"#DEFAULT\" is not a valid keyword in attribute-list declaration.", 1, 29,
     "<!ATTLIST a b CDATA #REQUIRED>]"},
    {"default value in quotes", "<!ATTLIST a b CDATA x>]",
     "\"b\" attribute value must be enclosed in quotes.", 1, 21, "<!ATTLIST a b CDATA 'x'>]"},
    {"#FIXED and its value separated by white space", "<!ATTLIST a b CDATA #FIXED'x'>]",
     "White space is required before \"'\" in attribute-list declaration.", 1, 27,
     "<!ATTLIST a b CDATA #FIXED 'x'>]"},
    {"no < in a default value", "<!ATTLIST a b CDATA 'a<b'>]",
     "The character \"<\" cannot occur in attribute default.", 1, 23,
     "<!ATTLIST a b CDATA 'a&lt;b'>]"},
    {"no < in a default value through an entity", "<!ENTITY e '<'><!ATTLIST a b CDATA '&e;'>]",
     "The entity \"e\" puts the character \"<\" into attribute value.", 1, 39,
     "<!ENTITY e '&lt;'><!ATTLIST a b CDATA '&e;'>]"},
    {"entity in a default value declared first", "<!ATTLIST a b CDATA '&e;'><!ENTITY e 'x'>]",
     "The entity \"e\" is not declared.", 1, 42, "<!ENTITY e 'x'><!ATTLIST a b CDATA '&e;'>]"},
    {"no external entity in a default value",
     "<!ENTITY e SYSTEM 'e.xml'><!ATTLIST a b CDATA '&e;'>]",
     "The external entity \"e\" cannot occur in attribute value.", 1, 50,
     "<!ENTITY e 'e.xml'><!ATTLIST a b CDATA '&e;'>]"},
    {"no unparsed entity in a default value",
     "<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'e' NDATA n><!ATTLIST a b ENTITY '&e;'>]",
     "The unparsed entity \"e\" cannot occur in attribute value.", 1, 79,
     "<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'e' NDATA n><!ATTLIST a b ENTITY 'e'>]"},
    {"no recursion through a default value",
     "<!ENTITY e '&f;'><!ENTITY f '&e;'><!ATTLIST a b CDATA '&e;'>]",
     "The entity \"e\" refers to itself.", 1, 58,
     "<!ENTITY e '&f;'><!ENTITY f 'e'><!ATTLIST a b CDATA '&e;'>]"},
    {"no character reference to a non-character in a default", "<!ATTLIST a b CDATA '&#1;'>]",
     "\"&#1;\" is not a valid entity.", 1, 25, "<!ATTLIST a b CDATA '&#9;'>]"},
    {"entity value in quotes", "<!ENTITY e x>]", "\"x\" is not a valid keyword in entity declaration.",
     1, 13, "<!ENTITY e 'x'>]"},
    {"no parameter-entity reference in an entity value",
     "<!ENTITY % p 'x'><!ENTITY e '%p;'>]",
     "Parameter-entity references cannot occur within declarations of internal subset.", 1, 30,
     "<!ENTITY % p 'x'><!ENTITY e '&#37;p;'>]"},
    {"no parameter-entity reference inside a declaration",
     "<!ENTITY % t 'CDATA'><!ATTLIST a b %t; #IMPLIED>]",
     "Parameter-entity references cannot occur within declarations of internal subset.", 1, 36,
     "<!ENTITY % t 'CDATA'><!ATTLIST a b CDATA #IMPLIED>]"},
    {"parameter entity mark followed by white space", "<!ENTITY %p 'x'>]",
     "Parameter-entity references cannot occur within declarations of internal subset.", 1, 11,
     "<!ENTITY % p 'x'>]"},
    {"character reference to a character", "<!ENTITY e '&#0;'>]", "\"&#0;\" is not a valid entity.",
     1, 16, "<!ENTITY e '&#xD;'>]"},
    {"entity reference ends with ;", "<!ENTITY e '&f g'>]", "\"&f\" is not a valid entity.", 1, 15,
     "<!ENTITY e '&f; g'>]"},
    {"no notation on a parameter entity", "<!ENTITY % p SYSTEM 'p' NDATA n>]",
     "The parameter entity \"p\" cannot have a notation.", 1, 30,
     "<!ENTITY p SYSTEM 'p' NDATA n>]"},
    {"NDATA after white space", "<!ENTITY e SYSTEM 'p'NDATA n>]",
     "The character \"N\" cannot occur in entity declaration.", 1, 22,
     "<!ENTITY e SYSTEM 'p' NDATA n>]"},
    {"an entity's PUBLIC id has a system literal", "<!ENTITY e PUBLIC 'p'>]",
     "White space is required before \">\" in entity declaration.", 1, 22,
     "<!ENTITY e PUBLIC 'p' 's'>]"},
    {"public identifiers of PubidChar only", "<!NOTATION n PUBLIC 'a{b'>]",
     "The character \"{\" cannot occur in public identifier.", 1, 23,
     "<!NOTATION n PUBLIC 'a-b'>]"},
    {"a notation names an identifier", "<!NOTATION n>]",
     "White space is required before \">\" in notation declaration.", 1, 13,
     "<!NOTATION n SYSTEM ''>]"},
    {"no -- inside a comment", "<!-- a -- b -->]", "The string \"--\" cannot occur in comment.", 1,
     10, "<!-- a - b -->]"},
    {"no - before the end of a comment", "<!-- a --->]",
     "The string \"--\" cannot occur in comment.", 1, 10, "<!-- a -->]"},
    {"xml target reserved", "<?XmL x?>]",
     "\"XmL\" is not a valid processing instruction target.", 1, 6, "<?xml-stylesheet x?>]"},
    {"white space after a target", "<?pi'x'?>]",
     "The character \"'\" cannot occur in processing instruction.", 1, 5, "<?pi 'x'?>]"},
    {"no conditional sections", "<![INCLUDE[ <!ELEMENT a EMPTY> ]]>]",
     "Conditional sections cannot occur in internal subset.", 1, 3, "<!ELEMENT a EMPTY>]"},
    {"parameter entity text holds whole declarations", "<!ENTITY % p '<!ELEMENT a'>%p; EMPTY>]",
     "The parameter entity \"p\" does not hold whole declarations.", 1, 30,
     "<!ENTITY % p '<!ELEMENT a EMPTY>'>%p;]"},
    {"no recursive parameter entity", "<!ENTITY % p '&#37;p;'>%p;]",
     "The entity \"p\" refers to itself.", 1, 26,
     "<!ENTITY % q '<!ELEMENT a EMPTY>'><!ENTITY % p '&#37;q;'>%p;]"},
    {"parameter-entity reference ends with ;", "<!ENTITY % p ''>%p ]",
     "The character \"0x0020\" cannot occur in parameter-entity reference.", 1, 19,
     "<!ENTITY % p ''>%p; ]"},
    {"no ] inside parameter entity text", "<!ENTITY % p ']'>%p;]",
     "The character \"]\" cannot occur in internal subset.", 1, 20, "<!ENTITY % p ' '>%p;]"},
    {"only declarations between declarations", "<!ELEMENT a EMPTY> x]",
     "The character \"x\" cannot occur in internal subset.", 1, 20, "<!ELEMENT a EMPTY> ]"},
    {"Char only", "<!-- \x01 -->]", "The character \"0x0001\" cannot occur in comment.", 1, 6,
     "<!-- \t -->]"},
    {"the subset ends with ]", "<!ELEMENT a EMPTY>", "The internal subset is not closed.", 1, 18,
     "<!ELEMENT a EMPTY>]"},
    {"names of the supplementary planes up to U+EFFFF", "<!ELEMENT \xF3\xB0\x80\x80 EMPTY>]",
     "The character \"0xDB80\" cannot occur in element declaration.", 1, 12,
     "<!ELEMENT \xF0\x90\x80\x80 EMPTY>]"},
    {"standalone: entities in defaults declared, even after an unread parameter entity",
     "%p;<!ATTLIST a b CDATA '&e;'>]", "The entity \"e\" is not declared.", 1, 27,
     "%p;<!ENTITY e 'x'><!ATTLIST a b CDATA '&e;'>]", {.standalone = true}},
};

// Both texts of a row are read with a fresh subset, so no declaration leaks from one row into the
// next. The checks are EXPECT, so one failing row does not hide the others.
TEST(InternalSubsetTest, EachRuleHasItsMessageAndPosition) {
  for (const RuleCase& k : kRuleCases) {
    SCOPED_TRACE(k.desc);
    Outcome broken = ReadSubset(k.broken, k.options);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.reason, k.reason);
    EXPECT_EQ(broken.line, k.line);
    EXPECT_EQ(broken.column, k.column);
    // If the valid twin failed too, the broken text might have been rejected for some other reason
    // than the one the row is about.
    Outcome valid = ReadSubset(k.valid, k.options);
    EXPECT_TRUE(valid.ok) << valid.reason;
  }
}

TEST(InternalSubsetTest, ErrorsCountLinesOfTheDocument) {
  Outcome outcome = ReadSubset("<!ELEMENT a EMPTY>\r\n<!-- one\ntwo -- -->\n]");
  EXPECT_EQ(outcome.reason, "The string \"--\" cannot occur in comment.");
  EXPECT_EQ(outcome.line, 3);
  EXPECT_EQ(outcome.column, 7);
}

// A surrogate is accepted only as a high half followed by a low half. The pair is tried both in a
// comment and in an element name, since the two places have different character rules.
TEST(InternalSubsetTest, LoneSurrogatesAreNoCharacters) {
  struct {
    const char* desc;
    // UTF-16 because well-formed UTF-8 cannot carry a lone surrogate; for the same reason this
    // test uses InitString directly instead of ReadSubset.
    std::u16string input;
    const char* reason;
  } cases[] = {
      {"high half alone", u"<!-- \xD800x -->]", "The character \"0xD800\" cannot occur in comment."},
      {"low half alone", u"<!-- \xDC00 -->]", "The character \"0xDC00\" cannot occur in comment."},
      {"pair", u"<!-- \xD800\xDC00 --><!ELEMENT \xD800\xDC00 EMPTY>]", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.desc);
    text::TextReader reader(16384);
    reader.InitString(k.input);
    reader.SetErrorHandling(text::TextReaderErrorHandling::kSilent);
    InternalSubset subset;
    bool ok = subset.Read(reader);
    // An empty reason in the table marks the case that must succeed.
    EXPECT_EQ(ok, std::string(k.reason).empty());
    EXPECT_EQ(reader.ParseError() ? reader.ParseError()->Reason() : "", k.reason);
  }
}

// ---------------------------------------------------------------------------------------
// What is kept

TEST(InternalSubsetTest, QuotesInCommentsAndProcessingInstructionsEndNothing) {
  InternalSubset subset;
  // If an apostrophe in a comment or processing instruction opened a literal, the reader would
  // swallow the following declarations up to the next quote. The two entity values each hold the
  // other kind of quote, which must not end them either.
  Outcome outcome = ReadSubset(subset,
                               "<!-- it's \" --><?pi don't ?><!ENTITY e \"a'b\"><!-- ' -->"
                               "<!ENTITY f 'c\"d'>]>rest");
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  // The ">" that ends the DOCTYPE is left to the caller.
  EXPECT_EQ(outcome.rest, ">rest");
  ASSERT_NE(subset.FindGeneralEntity(u"e"), nullptr);
  EXPECT_EQ(subset.FindGeneralEntity(u"e")->replacement_text, u"a'b");
  ASSERT_NE(subset.FindGeneralEntity(u"f"), nullptr);
  EXPECT_EQ(subset.FindGeneralEntity(u"f")->replacement_text, u"c\"d");
}

// Covers each form of entity declaration in one subset. The notation gif is declared after the
// entity that names it, which must be accepted.
TEST(InternalSubsetTest, EntitiesKeepTheirDeclarations) {
  InternalSubset subset;
  Outcome outcome = ReadSubset(
      subset,
      "<!ENTITY e 'one&#32;&#x41;&amp;&f;\r\ntwo\rthree'>"
      "<!ENTITY e 'second declaration'>"
      "<!ENTITY ext SYSTEM \"sys/file.xml\">"
      "<!ENTITY pub PUBLIC '  -//A//B\r\n x ' 'p.xml'>"
      "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>"
      "<!ENTITY % pe 'declarations'>"
      "<!ENTITY sup '&#x10000;'>"
      "<!NOTATION gif PUBLIC 'image/gif'>]");
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  const DTDEntity* e = subset.FindGeneralEntity(u"e");
  ASSERT_NE(e, nullptr);
  // Character references are replaced when the entity is declared, so "&#32;&#x41;" becomes " A",
  // while "&amp;" and "&f;" stay as written and f need not be declared. "\r\n" and a lone "\r"
  // each become one "\n". That this text is kept also shows that the second declaration of e is
  // ignored.
  EXPECT_EQ(e->replacement_text, u"one A&amp;&f;\ntwo\nthree");
  EXPECT_FALSE(e->external);
  const DTDEntity* ext = subset.FindGeneralEntity(u"ext");
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(ext->external);
  EXPECT_EQ(ext->system_id, u"sys/file.xml");
  EXPECT_FALSE(ext->Unparsed());
  const DTDEntity* pub = subset.FindGeneralEntity(u"pub");
  ASSERT_NE(pub, nullptr);
  // Public identifiers are trimmed and each run of white space, here "\r\n ", becomes one space.
  EXPECT_EQ(pub->public_id, u"-//A//B x");
  EXPECT_EQ(pub->system_id, u"p.xml");
  const DTDEntity* pic = subset.FindGeneralEntity(u"pic");
  ASSERT_NE(pic, nullptr);
  EXPECT_TRUE(pic->Unparsed());
  EXPECT_EQ(pic->notation, u"gif");
  // General and parameter entities have separate name spaces, so pe is found only by the
  // parameter-entity look-up.
  EXPECT_EQ(subset.FindGeneralEntity(u"pe"), nullptr);
  ASSERT_NE(subset.FindParameterEntity(u"pe"), nullptr);
  EXPECT_EQ(subset.FindParameterEntity(u"pe")->replacement_text, u"declarations");
  // A reference above U+FFFF is stored as a surrogate pair, here U+10000.
  EXPECT_EQ(subset.FindGeneralEntity(u"sup")->replacement_text, u"\xD800\xDC00");
  // The predefined entities are not entered into the table; a caller has to handle names such as
  // lt itself.
  EXPECT_EQ(subset.FindGeneralEntity(u"lt"), nullptr);
  ASSERT_NE(subset.FindNotation(u"gif"), nullptr);
  EXPECT_EQ(subset.FindNotation(u"gif")->public_id, u"image/gif");
  EXPECT_EQ(subset.FindNotation(u"none"), nullptr);
  // Counts e, ext, pub, pic and sup. The repeated e and the parameter entity pe add nothing.
  EXPECT_EQ(subset.GeneralEntityCount(), 5);
  EXPECT_FALSE(subset.HasParameterEntityReferences());
  // With no parameter-entity reference and no external subset, every entity must be declared
  // within this text.
  EXPECT_TRUE(subset.EntityDeclarationRequired());
}

TEST(InternalSubsetTest, NotationsKeepWhichIdentifiersTheyHave) {
  InternalSubset subset;
  Outcome outcome = ReadSubset(subset,
                               "<!NOTATION s SYSTEM ''><!NOTATION p PUBLIC ' a  b '>"
                               "<!NOTATION ps PUBLIC 'a' \"s.exe\"><!NOTATION s SYSTEM 'again'>]");
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  // The has flags are checked apart from the identifier texts, because a text alone does not tell
  // whether the identifier was declared.
  struct {
    const char16_t* name;
    bool has_system;
    const char16_t* system_id;
    bool has_public;
    const char16_t* public_id;
  } expected[] = {{u"s", true, u"", false, u""},
                  {u"p", false, u"", true, u"a b"},
                  {u"ps", true, u"s.exe", true, u"a"}};
  // Four declarations give three notations: the second one for s is dropped and the first keeps
  // its identifiers. Notation(i) follows the order of declaration.
  ASSERT_EQ(subset.NotationCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DTDNotation& notation = subset.Notation(i);
    EXPECT_EQ(notation.name, expected[i].name);
    EXPECT_EQ(notation.has_system_id, expected[i].has_system);
    EXPECT_EQ(notation.system_id, expected[i].system_id);
    EXPECT_EQ(notation.has_public_id, expected[i].has_public);
    EXPECT_EQ(notation.public_id, expected[i].public_id);
  }
}

// Each declaration is read as the type and default of attribute at on element el. Literal white
// space turns into spaces for every type, and types other than CDATA also lose outer spaces and
// have inner runs collapsed to one.
TEST(InternalSubsetTest, AttributeDefaultsAreNormalisedForTheirType) {
  struct {
    const char* desc;
    const char* declaration;
    DTDAttributeType type;
    DTDDefaultKind kind;
    const char16_t* value;
  } cases[] = {
      {"CDATA keeps spaces, folds white space", "CDATA ' a\tb\r\nc\rd\ne '",
       DTDAttributeType::kCDATA, DTDDefaultKind::kValue, u" a b c d e "},
      {"character references give their characters", "CDATA 'a&#10;b&#x9;c&#32;&#32;d'",
       DTDAttributeType::kCDATA, DTDDefaultKind::kValue, u"a\nb\tc  d"},
      {"tokenised types trim and collapse", "NMTOKENS '  x \t\n y  '",
       DTDAttributeType::kNMTOKENS, DTDDefaultKind::kValue, u"x y"},
      {"entities are expanded, their white space folded", "CDATA '[&sp;&nest;]'",
       DTDAttributeType::kCDATA, DTDDefaultKind::kValue, u"[  (a&<b )]"},
      {"collapse reaches through entities", "ID '&sp;id&sp;'", DTDAttributeType::kID,
       DTDDefaultKind::kValue, u"id"},
      {"a character reference to a space stays a space for CDATA", "CDATA '&#32;x'",
       DTDAttributeType::kCDATA, DTDDefaultKind::kValue, u" x"},
      {"#FIXED", "IDREFS #FIXED ' a  b '", DTDAttributeType::kIDREFS, DTDDefaultKind::kFixed,
       u"a b"},
      {"#REQUIRED", "ENTITIES #REQUIRED", DTDAttributeType::kENTITIES,
       DTDDefaultKind::kRequired, u""},
      {"#IMPLIED", "NMTOKEN #IMPLIED", DTDAttributeType::kNMTOKEN, DTDDefaultKind::kImplied,
       u""},
      {"enumeration", "( x | y ) 'y'", DTDAttributeType::kEnumeration, DTDDefaultKind::kValue,
       u"y"},
      {"notation", "NOTATION (n) #IMPLIED", DTDAttributeType::kNotation,
       DTDDefaultKind::kImplied, u""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.desc);
    InternalSubset subset;
    // sp holds a space and a tab, which fold to two spaces in CDATA. The stored text of nest is
    // "(a&#38;&lt;b", a real line feed and ")", because only character references are resolved at
    // declaration. Expanding it in a default gives "(a&<b )": the line feed is now literal text of
    // the entity and folds to a space, whereas "&#10;" written directly in a default stays a line
    // feed.
    std::string input = "<!ENTITY sp ' \t'><!ENTITY nest '(a&#38;#38;&lt;b&#10;)'>"
                        "<!ATTLIST el at " +
                        std::string(k.declaration) + ">]";
    Outcome outcome = ReadSubset(subset, input);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    const DTDAttribute* attribute = subset.FindAttribute(u"el", u"at");
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(attribute->type, k.type);
    EXPECT_EQ(attribute->kind, k.kind);
    EXPECT_EQ(U8(attribute->default_value), U8(k.value));
    // #REQUIRED and #IMPLIED declare an attribute without supplying a value, so they must not set
    // HasAttributeDefaults.
    bool has_default = k.kind == DTDDefaultKind::kFixed || k.kind == DTDDefaultKind::kValue;
    EXPECT_EQ(subset.HasAttributeDefaults(), has_default);
  }
}

// Lists for the same element add up in order of declaration, and a repeated attribute name changes
// nothing: el ends with a, b, c, and a keeps 'first'.
TEST(InternalSubsetTest, AttributeListsMergeAndTheFirstDeclarationCounts) {
  InternalSubset subset;
  std::string input = "<!ATTLIST el a CDATA 'first' b (x|y) 'x'>"
                      "<!ATTLIST el a CDATA 'second' c NOTATION (n|m) #REQUIRED>"
                      "<!ATTLIST other a ID #IMPLIED>";
  // Enough attributes on one element for the keyed look-up.
  for (int i = 0; i < 12; ++i) input += "<!ATTLIST many a" + std::to_string(i) + " CDATA 'v'>";
  input += "]";
  ASSERT_TRUE(ReadSubset(subset, input).ok);
  const std::vector<DTDAttribute>* attributes = subset.AttributesOf(u"el");
  ASSERT_NE(attributes, nullptr);
  ASSERT_EQ(attributes->size(), 3u);
  EXPECT_EQ((*attributes)[0].name, u"a");
  EXPECT_EQ((*attributes)[0].default_value, u"first");
  // Enumerations and NOTATION types both keep their allowed names in values, in the order written.
  EXPECT_EQ((*attributes)[1].values, (std::vector<std::u16string>{u"x", u"y"}));
  EXPECT_EQ((*attributes)[2].values, (std::vector<std::u16string>{u"n", u"m"}));
  EXPECT_EQ(subset.FindAttribute(u"other", u"a")->type, DTDAttributeType::kID);
  EXPECT_EQ(subset.FindAttribute(u"other", u"b"), nullptr);
  EXPECT_EQ(subset.FindAttribute(u"none", u"a"), nullptr);
  EXPECT_EQ(subset.AttributesOf(u"many")->size(), 12u);
  ASSERT_NE(subset.FindAttribute(u"many", u"a11"), nullptr);
  // Checks the attribute found and not just that there is one. A prefix match would confuse a1
  // with a11, and a12 lies just past the last declared name.
  EXPECT_EQ(subset.FindAttribute(u"many", u"a11")->name, u"a11");
  EXPECT_EQ(subset.FindAttribute(u"many", u"a12"), nullptr);
  // many is known as an element name only, so asking for it as an attribute of el must find
  // nothing.
  EXPECT_EQ(subset.FindAttribute(u"el", u"many"), nullptr);
}

// Goes through the content forms with white space in the places where it is optional, including
// line ends around every token.
TEST(InternalSubsetTest, ContentModelsOfEveryForm) {
  const char* valid[] = {
      "<!ELEMENT a EMPTY>",
      "<!ELEMENT a ANY >",
      "<!ELEMENT a (#PCDATA)>",
      "<!ELEMENT a ( #PCDATA )* >",
      "<!ELEMENT a (#PCDATA | b | c:d)*>",
      "<!ELEMENT a ((b, c?)+ | (d | e)* | f)>",
      "<!ELEMENT a (b)>",
      "<!ELEMENT\n a\n (\n b\n ,\n c\n )\n >",
  };
  for (const char* declaration : valid) {
    SCOPED_TRACE(declaration);
    Outcome outcome = ReadSubset(std::string(declaration) + "]");
    EXPECT_TRUE(outcome.ok) << outcome.reason;
  }
  // Deep nesting is read without recursion.
  std::string deep = "<!ELEMENT a " + std::string(100000, '(') + "b" + std::string(100000, ')') +
                     ">]";
  // One call frame per "(" would need 100000 nested calls and could overflow the stack, so the
  // state of open groups must not live on the call stack.
  EXPECT_TRUE(ReadSubset(deep).ok);
}

// ---------------------------------------------------------------------------------------
// Parameter entities

TEST(InternalSubsetTest, InternalParameterEntitiesAreExpandedBetweenDeclarations) {
  InternalSubset subset;
  Outcome outcome = ReadSubset(
      subset,
      "<!ENTITY % decl '<!ENTITY e \"from pe\"><!ATTLIST a b CDATA \"d\">'>"
      "<!ENTITY % outer '&#37;decl; <!-- &#37;ignored; -->'>"
      "%outer;<!ENTITY e 'later'>]");
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_NE(subset.FindGeneralEntity(u"e"), nullptr);
  // The declaration that arrives through %outer; comes before the one in the subset itself, so it
  // wins over 'later'.
  EXPECT_EQ(subset.FindGeneralEntity(u"e")->replacement_text, u"from pe");
  ASSERT_NE(subset.FindAttribute(u"a", u"b"), nullptr);
  EXPECT_TRUE(subset.HasParameterEntityReferences());
  EXPECT_FALSE(subset.HasUnreadParameterEntityReferences());
  // A parameter-entity reference in a document that is not standalone lifts the duty to declare
  // entities, even though both entities here were read in full.
  EXPECT_FALSE(subset.EntityDeclarationRequired());
  // The raw text is the subset as written, not the expansion.
  EXPECT_EQ(U8(subset.Text()).substr(0, 16), "<!ENTITY % decl ");
  // The offset is the 17 characters of "<!ENTITY % decl '" plus the 12 of "<!ENTITY e \"".
  EXPECT_EQ(U8(subset.Text()).find("from pe\"><!ATTLIST"), 29u);
  // The last declaration is 19 characters long and ends the text, so the closing "]" is not part
  // of it.
  EXPECT_EQ(U8(subset.Text()).find("<!ENTITY e 'later'>"), U8(subset.Text()).size() - 19);
}

// An external or undeclared parameter entity might have declared the same names first. Unless the
// document is standalone, entity and attribute declarations after such a reference are therefore
// read but not kept. The undeclared reference itself is no error.
TEST(InternalSubsetTest, UnreadParameterEntitiesStopLaterDeclarations) {
  struct {
    const char* desc;
    const char* reference;
    Options options;
    bool later_kept;
    bool unread;
  } cases[] = {
      {"external, not standalone", "%ext;", {}, false, true},
      {"external, standalone", "%ext;", {.standalone = true}, true, true},
      {"undeclared, not standalone", "%nowhere;", {}, false, true},
      {"undeclared, standalone", "%nowhere;", {.standalone = true}, true, true},
      {"internal", "%int;", {}, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.desc);
    InternalSubset subset;
    std::string input = std::string("<!ENTITY before 'b'><!ENTITY % ext SYSTEM 'ext.dtd'>") +
                        "<!ENTITY % int ''>" + k.reference +
                        "<!ENTITY after 'a'><!ATTLIST el at CDATA 'x'><!NOTATION n SYSTEM 'n'>]";
    Outcome outcome = ReadSubset(subset, input, k.options);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_NE(subset.FindGeneralEntity(u"before"), nullptr);
    EXPECT_EQ(subset.FindGeneralEntity(u"after") != nullptr, k.later_kept);
    EXPECT_EQ(subset.FindAttribute(u"el", u"at") != nullptr, k.later_kept);
    // Notations are kept in every case, even where the entity and attribute declarations beside
    // them are dropped.
    EXPECT_NE(subset.FindNotation(u"n"), nullptr);
    EXPECT_EQ(subset.HasUnreadParameterEntityReferences(), k.unread);
    EXPECT_TRUE(subset.HasParameterEntityReferences());
    EXPECT_EQ(subset.EntityDeclarationRequired(), k.options.standalone);
  }
}

// Whether an undeclared entity is an error can depend on what follows the default value, so the
// decision may have to wait for the end of the subset. Standalone wins over an external subset
// when both are set.
TEST(InternalSubsetTest, UndeclaredEntitiesInDefaultsDependOnTheWholeDocument) {
  struct {
    const char* desc;
    const char* subset;
    Options options;
    bool ok;
  } cases[] = {
      {"alone, the entity must be declared", "<!ATTLIST a b CDATA '&u;'>]", {}, false},
      {"a later parameter-entity reference relaxes it",
       "<!ATTLIST a b CDATA '&u;'><!ENTITY % p ''>%p;]", {}, true},
      {"an external subset relaxes it", "<!ATTLIST a b CDATA '&u;'>]",
       {.external_subset = true}, true},
      {"standalone does not", "<!ATTLIST a b CDATA '&u;'>]",
       {.standalone = true, .external_subset = true}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.desc);
    InternalSubset subset;
    Outcome outcome = ReadSubset(subset, k.subset, k.options);
    EXPECT_EQ(outcome.ok, k.ok) << outcome.reason;
    if (k.ok) {
      // A tolerated reference stays in the default value as written, so whoever uses the value
      // must expect to find it there.
      EXPECT_EQ(subset.FindAttribute(u"a", u"b")->default_value, u"&u;");
    }
  }
}

// Each level refers ten times to the one below, so p8 stands for ten to the eighth comments and g8
// for as many copies of g0, although the declarations themselves stay small. The limit has to stop
// the read during expansion, not after it.
TEST(InternalSubsetTest, ExpansionStaysWithinTheBudget) {
  // Ten times ten times ... of a parameter entity, and of a general entity in a default value.
  std::string pe = "<!ENTITY % p0 '<!---->'>";
  std::string ge = "<!ENTITY g0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>";
  for (int level = 1; level <= 8; ++level) {
    pe += "<!ENTITY % p" + std::to_string(level) + " '";
    ge += "<!ENTITY g" + std::to_string(level) + " '";
    for (int i = 0; i < 10; ++i) {
      // "&#37;" puts a "%" into the entity text; a plain "%" here would be an error, since
      // parameter-entity references are not allowed inside a declaration.
      pe += "&#37;p" + std::to_string(level - 1) + ";";
      ge += "&g" + std::to_string(level - 1) + ";";
    }
    pe += "'>";
    ge += "'>";
  }
  EXPECT_EQ(ReadSubset(pe + "%p8;]").reason, kMsgEntityExpansionLimit);
  EXPECT_EQ(ReadSubset(ge + "<!ATTLIST a b CDATA '&g8;'>]").reason, kMsgEntityExpansionLimit);
  // Moderate expansion must still pass: 1000 comments through p3 and 100 copies of g0 through g2
  // in the same subset. This guards against a limit so tight that it rejects ordinary use.
  EXPECT_TRUE(ReadSubset(pe + "%p3;" + ge + "<!ATTLIST a b CDATA '&g2;'>]").ok);
}

// ---------------------------------------------------------------------------------------
// The raw text and the reader

TEST(InternalSubsetTest, TextIsTheWholeSubsetAcrossBlocks) {
  std::string subset_text = "\r\n<!-- ";
  for (int i = 0; i < 300; ++i) subset_text += "line " + std::to_string(i) + "\r\n";
  subset_text += "--><!ENTITY e '\xC3\xA9\xF0\x9F\x98\x80'>\n";
  // The results must not depend on the block size. With 16 nearly every construct is cut
  // somewhere, while 16384 is the default of Options.
  for (int32_t buffer_size : {16, 100, 16384}) {
    SCOPED_TRACE(buffer_size);
    InternalSubset subset;
    Outcome outcome = ReadSubset(subset, subset_text + "]>after", {.buffer_size = buffer_size});
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(U8(subset.Text()), subset_text);
    EXPECT_EQ(outcome.rest, ">after");
    EXPECT_EQ(subset.FindGeneralEntity(u"e")->replacement_text, u"\u00E9\U0001F600");
  }
}

TEST(InternalSubsetTest, ARaisingReaderThrowsAndKeepsTheText) {
  text::TextReader reader(16384);
  reader.InitString_UTF8("<!ELEMENT a EMPTY><!BAD>]");
  reader.SetErrorHandling(text::TextReaderErrorHandling::kRaise);
  InternalSubset subset;
  // With kRaise the error leaves Read as an exception instead of a false return value.
  EXPECT_THROW(subset.Read(reader), XMLReaderInvalidCharacter);
  // The text reaches up to and including the ">" at which the unknown name "<!BAD" was noticed;
  // the "]" was not read. It stays available after the exception until Clear is called.
  EXPECT_EQ(U8(subset.Text()), "<!ELEMENT a EMPTY><!BAD>");
  subset.Clear();
  EXPECT_TRUE(subset.Text().empty());
}

// A SYSTEM identifier that names a FIFO: opening it for reading would block until a writer
// comes, so Read finishing at all shows that the entity was never opened.
TEST(InternalSubsetTest, ExternalEntitiesAreNeverOpened) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/tolvane-subset-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string fifo = dir + "/entity";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Names the FIFO in three ways: as a plain path, as a file URL of a parameter entity that is
  // also referenced, and as the system identifier beside a public one.
  const std::string input = "<!ENTITY e SYSTEM '" + fifo + "'><!ENTITY % p SYSTEM 'file://" +
                            fifo + "'>%p;<!ENTITY u PUBLIC 'x' '" + fifo +
                            "'><!ATTLIST a b CDATA 'x'>]";
  // The async policy is required: a deferred task would not start before get, and wait_for would
  // never report ready. Capturing input by reference is sound because done.get() returns before
  // input goes out of scope.
  auto done = std::async(std::launch::async, [&] { return ReadSubset(input).ok; });
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    // Let the blocked open go on so the thread can end, then fail.
    int fd = open(fifo.c_str(), O_WRONLY);
    // Closing the only writer gives the released reader an end of file, so it does not wait for
    // data next.
    if (fd >= 0) close(fd);
  }
  // EXPECT and not ASSERT, so that the FIFO and the directory are still removed after a failure.
  EXPECT_TRUE(finished) << "Read opened the external entity";
  EXPECT_TRUE(done.get());
  // The FIFO goes first, because rmdir works only on an empty directory.
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// Leading and trailing spaces vanish and inner runs shrink to one; a value of spaces only becomes
// empty, and one without spaces is unchanged.
TEST(InternalSubsetTest, CollapseAttributeSpaces) {
  struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"", u""}, {u"   ", u""}, {u" a ", u"a"}, {u"a  b   c", u"a b c"}, {u"ab", u"ab"}};
  for (const auto& k : cases) {
    // A copy, because the function changes its argument in place.
    std::u16string value = k.in;
    CollapseAttributeSpaces(value);
    EXPECT_EQ(value, k.out);
  }
}

}  // namespace
}  // namespace tolvane::xml
