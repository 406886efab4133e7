/*
 * Checks the catalogue readers on short texts held in memory, so the suite itself need not be
 * unpacked. The master tests cover which entities count as catalogues and which texts are refused.
 * The catalogue tests cover attribute reading, path resolution and errors, and the last two go
 * through the exclusion rules and path clean-up directly. ReadSuite, which needs files, is not
 * called here.
 */
#include "conformance/catalogue.h"

#include <gtest/gtest.h>

namespace tolvane::conformance {
namespace {

// Holds traps beside the two real references: a commented declaration, a declared entity that is
// never used, a commented reference, and a predefined entity in an attribute, which must be passed
// over without an error. A tab and single quotes vary the form of the declarations.
constexpr char kMaster[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE TESTSUITE SYSTEM "testcases.dtd" [
    <!-- <!ENTITY commented SYSTEM "no/such.xml"> -->
    <!ENTITY one	SYSTEM "sun/one.xml">
    <!ENTITY two.b  SYSTEM 'eduni/misc/two.xml'>
    <!ENTITY unused SYSTEM "unused/x.xml">
] >
<TESTSUITE PROFILE="a &amp; b">
<TESTCASES xml:base="eduni/namespaces/misc/">
    &two.b;
</TESTCASES>
<!-- &one; in a comment does not count -->
<TESTCASES xml:base="sun/">&one;</TESTCASES>
</TESTSUITE>
)";

TEST(MasterCatalogue, ListsReferencedCataloguesInReferenceOrder) {
  const std::vector<std::string> catalogues = ReadMasterCatalogue(kMaster);
  ASSERT_EQ(catalogues.size(), 2u);
  // Comes first because &two.b; is referred to first, although it is declared second. The
  // surrounding xml:base of eduni/namespaces/misc/ leaves no trace in the path.
  EXPECT_EQ(catalogues[0], "eduni/misc/two.xml");
  EXPECT_EQ(catalogues[1], "sun/one.xml");
}

// In turn: no DOCTYPE, a reference to an undeclared entity, an entity with a literal value in
// place of a SYSTEM identifier, and a master that refers to nothing.
TEST(MasterCatalogue, RefusesWhatMakesNoSense) {
  EXPECT_THROW(ReadMasterCatalogue("<TESTSUITE/>"), CatalogueError);
  EXPECT_THROW(ReadMasterCatalogue("<!DOCTYPE T [ <!ENTITY a SYSTEM \"a.xml\"> ]><T>&b;</T>"),
               CatalogueError);
  EXPECT_THROW(ReadMasterCatalogue("<!DOCTYPE T [ <!ENTITY a \"text\"> ]><T>&a;</T>"),
               CatalogueError);
  EXPECT_THROW(ReadMasterCatalogue("<!DOCTYPE T [ ]><T></T>"), CatalogueError);
}

TEST(Catalogue, ReadsBareTestListsAgainstTheCataloguesFolder) {
  // A sun-style catalogue: no root element, one test commented out, a description with
  // markup and references.
  const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- header -->
<TEST URI="valid/pe01.xml" ID="pe01" ENTITIES="parameter" TYPE="valid">
    Parameter &lt;entities&gt; <EM>here</EM>.</TEST>
<!-- <TEST URI="x.xml" ID="gone" TYPE="valid"/> -->
<TEST URI="../other/dtd00.xml" ID='dtd00' TYPE='not-wf'
	OUTPUT="valid/out/dtd00.xml" VERSION="1.0" EDITION="1 2 3 4" RECOMMENDATION="XML1.0">
    text</TEST>
)";
  // The path is only a label and a base here; no file of that name is opened.
  const std::vector<TestCase> tests = ReadCatalogue(text, "sun/sun-valid.xml");
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].id, "pe01");
  EXPECT_EQ(tests[0].type, "valid");
  EXPECT_EQ(tests[0].entities, "parameter");
  EXPECT_EQ(tests[0].uri, "sun/valid/pe01.xml");
  EXPECT_EQ(tests[0].output, "");
  EXPECT_EQ(tests[0].catalogue, "sun/sun-valid.xml");
  EXPECT_EQ(tests[1].id, "dtd00");
  EXPECT_EQ(tests[1].type, "not-wf");
  // This entry has no ENTITIES attribute, so the default shows.
  EXPECT_EQ(tests[1].entities, "none");
  // The ".." cancels the catalogue's own folder, sun.
  EXPECT_EQ(tests[1].uri, "other/dtd00.xml");
  EXPECT_EQ(tests[1].output, "sun/valid/out/dtd00.xml");
  EXPECT_EQ(tests[1].version, "1.0");
  EXPECT_EQ(tests[1].edition, "1 2 3 4");
}

TEST(Catalogue, NestedTestCasesAndErrors) {
  const std::vector<TestCase> tests = ReadCatalogue(
      "<TESTCASES><TESTCASES PROFILE='p'><TEST URI='a.xml' ID='a' TYPE='error'/></TESTCASES>"
      "</TESTCASES>",
      "ibm/ibm.xml");
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].uri, "ibm/a.xml");
  // The ID is missing, so the element handler itself refuses the entry.
  EXPECT_THROW(ReadCatalogue("<TEST URI='a.xml' TYPE='valid'/>", "c.xml"), CatalogueError);
  // The entry is complete but TESTCASES is never closed, so here the parser's error must arrive as
  // a CatalogueError.
  EXPECT_THROW(ReadCatalogue("<TESTCASES><TEST URI='a.xml' ID='a' TYPE='valid'/>", "c.xml"),
               CatalogueError);
}

TEST(Catalogue, ExclusionReasons) {
  struct {
    const char* desc;
    const char* entities;
    const char* version;
    const char* edition;
    const char* recommendation;
    // Empty means that the test is run.
    const char* reason;
  } const kCases[] = {
      {"plain", "none", "", "", "", ""},
      {"fifth edition among others", "none", "1.0", "3 4 5", "XML1.0-errata4e", ""},
      {"fifth edition only", "none", "", "5", "", ""},
      {"earlier editions", "none", "", "1 2 3 4", "", "earlier editions only"},
      {"parameter entities", "parameter", "", "", "", "external or parameter entities"},
      {"general entities", "general", "", "", "", "external or parameter entities"},
      {"xml 1.1 by version", "none", "1.1", "", "", "XML 1.1"},
      {"xml 1.1 by recommendation", "none", "", "", "XML1.1", "XML 1.1"},
      {"namespaces", "none", "", "", "NS1.0", "namespaces"},
      {"namespaces 1.1", "none", "", "", "NS1.1", "XML 1.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    // Only the four fields that the decision reads are filled in.
    TestCase test;
    test.entities = c.entities;
    test.version = c.version;
    test.edition = c.edition;
    test.recommendation = c.recommendation;
    EXPECT_EQ(ExclusionReason(test), c.reason);
  }
}

TEST(Catalogue, NormalizePath) {
  EXPECT_EQ(NormalizePath("a/b/../c/./d"), "a/c/d");
  // Empty pieces and single dots vanish, and so does the trailing slash.
  EXPECT_EQ(NormalizePath("./a//b/"), "a/b");
  // The first ".." after a cancels it; the second finds only a leading ".." before it and has to
  // stay.
  EXPECT_EQ(NormalizePath("../a/../../b"), "../../b");
}

}  // namespace
}  // namespace tolvane::conformance
