// tolvane-xml run as a child process: exit codes, diagnostics and the output formats of
// each reader on one sample document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace tolvane::testing {
namespace {

// The build must define TOLVANE_BIN_DIR as a string literal. The tests that go through /bin/sh put
// this path in single quotes, so that a blank in it does not split the command.
const std::string kTool = std::string(TOLVANE_BIN_DIR) + "/tolvane-xml";

// Declaration, document type with an internal entity, comments, PIs inside and outside
// the document element, attributes out of order, references, CDATA, an empty element.
constexpr char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- before -->\n"
    "<?style sheet?>\n"
    "<doc z=\"2\" a=\"x &amp; &#65;\">\n"
    "  <e/>text &lt;&#233;&gt;<![CDATA[<raw>]]><!-- inside --><?p d?>\n"
    "</doc>\n"
    "<?after x?>\n";

// What the canonical form changes in kSample: the XML declaration, both comments and the line
// feeds outside the document element are gone, and the attributes are sorted, a before z. &#65;
// has become the plain letter A, &#233; the two UTF-8 bytes C3 A9, CDATA ordinary escaped text and
// <e/> a pair of tags. Line feeds inside the element are written as &#10;, so the result is a
// single line.
constexpr char kSampleCanonical[] =
    "<?style sheet?>"
    "<doc a=\"x &amp; A\" z=\"2\">&#10;  <e></e>text &lt;\xC3\xA9&gt;&lt;raw&gt;<?p d?>&#10;"
    "</doc><?after x?>";

class XmlCli : public ::testing::Test {
 protected:
  // Takes args by value, because the path of the tool is put in front as the child's first word
  // and the caller's list must stay as it was. The tests name their files relative to the folder
  // passed here, which is why diagnostics can be compared with short names such as bad.xml.
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return RunChild(args, folder_.Path());
  }
  // Puts the file into the same folder that Run hands to the child, so one short name serves for
  // both writing and running.
  std::string Write(const std::string& name, const std::string& text) {
    WriteWholeFile(folder_.File(name), text);
    return name;
  }
  // GoogleTest builds a new fixture object for each test, so every test has its own folder and
  // names such as bad.xml or e.xml can be used again without clashing.
  TempFolder folder_;
};

TEST_F(XmlCli, CanonicalFormIsTheSameForEveryReader) {
  Write("sample.xml", kSample);
  // One expected string serves all four readers, so a change to the canonical form has to hold for
  // each of them. The trace names the reader in a failure.
  for (const char* reader : {"pdom", "sax", "compact-sax", "compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result =
        Run({std::string("--reader=") + reader, "--canonical", "sample.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSampleCanonical);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(XmlCli, CanonicalFormWithTheLevelAddsDefaultsNormalisesValuesAndListsNotations) {
  // The attribute t is a token list, c is not declared, k and f are absent from the start tag, and
  // png is declared before gif. The reference &#38; is resolved when the entity is declared, so
  // the value of e is <i>&amp;</i>.
  Write("dtd.xml",
        "<!DOCTYPE d [\n"
        "<!NOTATION png PUBLIC \"-//png\" \"png.txt\">\n"
        "<!NOTATION gif SYSTEM \"gif.txt\">\n"
        "<!ATTLIST d t NMTOKENS #IMPLIED k CDATA \"kept\" f CDATA #FIXED \"x\">\n"
        "<!ENTITY e \"<i>&#38;amp;</i>\">\n"
        "]>\n"
        "<d t=\" a\tb \" c=\"1\t2\n3\">&e;</d>\n");
  // With the level on, t goes from blank, a, tab, b, blank to "a b", while the undeclared c only
  // has its tab and line feed turned into blanks, "1 2 3". The attributes k and f come from their
  // declarations, t being #IMPLIED has no default, and the notations are listed by name, gif
  // first. The entity is parsed as markup and gives a real element i. In plain mode its value is
  // text, so its angle brackets and ampersand come out escaped.
  struct {
    const char* reader;
    bool plain;
    const char* out;
  } const kCases[] = {
      {"sax", false,
       "<!DOCTYPE d [\n<!NOTATION gif SYSTEM 'gif.txt'>\n<!NOTATION png PUBLIC '-//png' "
       "'png.txt'>\n]>\n<d c=\"1 2 3\" f=\"x\" k=\"kept\" t=\"a b\"><i>&amp;</i></d>"},
      {"pdom", false,
       "<!DOCTYPE d [\n<!NOTATION gif SYSTEM 'gif.txt'>\n<!NOTATION png PUBLIC '-//png' "
       "'png.txt'>\n]>\n<d c=\"1 2 3\" f=\"x\" k=\"kept\" t=\"a b\"><i>&amp;</i></d>"},
      // The plain strict mode: no defaults, values as written, the entity as text.
      {"sax", true, "<d c=\"1&#9;2&#10;3\" t=\" a&#9;b \">&lt;i&gt;&amp;amp;&lt;/i&gt;</d>"},
      {"pdom", true, "<d c=\"1&#9;2&#10;3\" t=\" a&#9;b \">&lt;i&gt;&amp;amp;&lt;/i&gt;</d>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.reader) + (c.plain ? " plain" : ""));
    std::vector<std::string> args = {std::string("--reader=") + c.reader, "--canonical"};
    // Both modes read the same dtd.xml, so the difference between the rows comes from this option
    // alone.
    if (c.plain) args.push_back("--plain-strict");
    args.push_back("dtd.xml");
    const ChildResult result = Run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(XmlCli, TheLevelIsTheDefaultAndPlainStrictTurnsItOff) {
  // Column 14 in the message below is the closing quote of the second value: the second x stands
  // at column 10, its opening quote at 12 and the digit 2 at 13.
  Write("dup.xml", "<a x=\"1\" x=\"2\"/>");
  const ChildResult level = Run({"--reader=sax", "dup.xml"});
  EXPECT_EQ(level.exit_code, 1);
  EXPECT_EQ(level.err, "dup.xml:1:14: The attribute \"x\" occurs twice in the element header.\n");
  // The very same file is accepted by both readers once the level is off, so the repeated
  // attribute is an error of the level and not of the plain strict mode.
  EXPECT_EQ(Run({"--reader=sax", "--plain-strict", "dup.xml"}).exit_code, 0);
  EXPECT_EQ(Run({"--reader=pdom", "--plain-strict", "dup.xml"}).exit_code, 0);
  EXPECT_EQ(Run({"--reader=pdom", "dup.xml"}).exit_code, 1);
}

TEST_F(XmlCli, CheckOnlyExitCodesAndDiagnostics) {
  Write("good.xml", "<a><b/></a>");
  // The wrong end tag </a> starts at column 7 and its closing bracket is at column 10. The sax and
  // pdom readers report 1:10, the end of the tag, while the compact readers report 1:7, its start.
  Write("bad.xml", "<a><b></a>");
  // The exit code is 0 for success, 1 for a document that is not well-formed and 2 for a usage
  // error or a file that cannot be opened. With missing.xml and bad.xml together the result is 2,
  // although the later file alone would give 1, and both diagnostics appear: a file that fails to
  // open does not stop the run.
  struct {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } const kCases[] = {
      {{"good.xml"}, 0, ""},
      {{"--reader=sax", "good.xml"}, 0, ""},
      {{"bad.xml"},
       1,
       "bad.xml:1:10: Trying to close wrong element. Close=\"a\", open element=\"b\".\n"},
      {{"--reader=sax", "good.xml", "bad.xml"},
       1,
       "bad.xml:1:10: Trying to close wrong element. Close=\"a\", open element=\"b\".\n"},
      {{"--lenient", "bad.xml"}, 0, ""},
      {{"--reader=sax", "--lenient", "bad.xml"}, 0, ""},
      {{"--reader=compact-sax", "good.xml"}, 0, ""},
      {{"--reader=compact-dom", "good.xml", "good.xml"}, 0, ""},
      {{"--reader=compact-dom", "bad.xml"}, 1, "bad.xml:1:7: Xml Parse error\n"},
      {{"--reader=compact-sax", "good.xml", "bad.xml"}, 1, "bad.xml:1:7: Xml Parse error\n"},
      {{"--reader=compact-sax", "missing.xml", "bad.xml"},
       2,
       "missing.xml: Cannot open file \"missing.xml\". No such file or directory\n"
       "bad.xml:1:7: Xml Parse error\n"},
      {{"--reader=nope", "good.xml"},
       2,
       "tolvane-xml: unknown reader \"nope\" (pdom, sax, compact-dom or compact-sax)\n"
       "Try 'tolvane-xml --help'.\n"},
      {{}, 2, "tolvane-xml: no input file\nTry 'tolvane-xml --help'.\n"},
  };
  for (const auto& c : kCases) {
    // The row without arguments has no last element, and back() on an empty vector is undefined,
    // hence the fixed label.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const ChildResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    // No row asks for an output mode, so the tool only checks and standard output stays empty even
    // for good documents.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(XmlCli, CompactErrorsCarryLineAndColumn) {
  // Far enough in that the error lies beyond the first windows the parser reads.
  std::string far;
  for (int i = 0; i < 3000; ++i) far += "<i>line of text</i>\n";
  struct {
    const char* desc;
    std::string xml;
    const char* position;
  } const kCases[] = {
      {"first line", "<a><b></a>", "1:7"},
      {"after LF", "<a>\n  <b>\n</a>", "3:1"},
      {"after CR LF", "<a>\r\n\r\n x</c>", "3:3"},
      {"after a lone CR", "<a>\r\r  <b x=1/></a>", "3:3"},
      {"unclosed at the end", "<a>\n<b/>\n", "3:1"},
      {"unterminated comment", "<a>\n<!-- x", "2:1"},
      {"many lines in", "<r>\n" + far + "  <x y=\"1\"></r>", "3002:12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    Write("p.xml", c.xml);
    for (const char* reader : {"--reader=compact-sax", "--reader=compact-dom"}) {
      SCOPED_TRACE(reader);
      const ChildResult result = Run({reader, "p.xml"});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, std::string("p.xml:") + c.position + ": Xml Parse error\n");
    }
    // The same bytes come through standard input, where the tool has no file name to report and
    // the diagnostic starts with "-". The redirection needs a shell, so this goes through RunChild
    // and not Run.
    const ChildResult piped = RunChild(
        {"/bin/sh", "-c", "'" + kTool + "' --reader=compact-sax - < p.xml"}, folder_.Path());
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(piped.err, std::string("-:") + c.position + ": Xml Parse error\n");
  }
}

TEST_F(XmlCli, EventsOnePerLine) {
  // The text holds a real line feed, which must come out as backslash and n, or the event would
  // take two lines. The XML declaration gives no event, and <e/> gives both a start and an end.
  Write("e.xml", "<?xml version=\"1.0\"?><r a=\"1\">x\ny<!--c--><?t d?><e/></r>");
  const ChildResult result = Run({"--reader=compact-sax", "--events", "e.xml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "start r a=\"1\"\n"
            "text \"x\\ny\"\n"
            "comment \"c\"\n"
            "pi t \"d\"\n"
            "start e\n"
            "end e\n"
            "end r\n");
}

TEST_F(XmlCli, SaxAndPdomEvents) {
  // The CR LF inside the text is expected as a single line feed, and the blank before </r> is
  // there to show which runs keep white-space-only text.
  Write("e.xml", "<?xml version=\"1.0\"?>\n<r a=\"1\">x\r\ny<!--c--><?t d?><e/> </r>\n");
  const char* const kEvents =
      "start r a=\"1\"\n"
      "text \"x\\ny\"\n"
      "comment \"c\"\n"
      "pi t \"d\"\n"
      "start e\n"
      "end e\n"
      "text \" \"\n"
      "end r\n";
  const ChildResult sax = Run({"--reader=sax", "--events", "e.xml"});
  EXPECT_EQ(sax.exit_code, 0) << sax.err;
  EXPECT_EQ(sax.out, std::string(kEvents) + "text \"\\n\"\n");  // what follows the root too
  const ChildResult pdom = Run({"--preserve-space", "--events", "e.xml"});
  EXPECT_EQ(pdom.exit_code, 0) << pdom.err;
  // Unlike the sax reader above, this run also reports the line feed between the declaration and
  // the root, so the same text event stands before and after the shared list.
  EXPECT_EQ(pdom.out, "text \"\\n\"\n" + std::string(kEvents) + "text \"\\n\"\n");
  // Without --preserve-space the pooled DOM drops white-space-only text.
  const ChildResult trimmed = Run({"--events", "e.xml"});
  EXPECT_EQ(trimmed.out.find("text \" \""), std::string::npos);
}

TEST_F(XmlCli, PdomXPathSelections) {
  // Two elements of the same name, one with text and one with a child, so that a selection can
  // return several nodes and a predicate can tell them apart by n.
  Write("x.xml", "<r><i n=\"1\">a</i><i n=\"2\"><b/></i></r>");
  struct {
    const char* xpath;
    int exit_code;
    const char* out;
    const char* err;
  } const kCases[] = {
      {"//i", 0, "<i n=\"1\">a</i>\n<i n=\"2\"><b/></i>\n", ""},
      {"/r/i[@n=\"2\"]/b", 0, "<b/>\n", ""},
      {"//nothing", 0, "", ""},
      {"//[", 2, "", "tolvane-xml: --xpath=//[: XPath is not supported. XPath: [\n"},
      // Beyond the subset: an error, not an empty answer.
      {"count(//*)", 2, "", "tolvane-xml: --xpath=count(//*): XPath is not supported. XPath: count(\n"},
      {"name(/*)", 2, "", "tolvane-xml: --xpath=name(/*): XPath is not supported. XPath: name(\n"},
      {"//comment()", 2, "",
       "tolvane-xml: --xpath=//comment(): XPath is not supported. XPath: comment()\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xpath);
    const ChildResult result = Run({std::string("--xpath=") + c.xpath, "x.xml"});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(XmlCli, PdomSavesAgainThroughTheWriter) {
  // The blanks between </c> and <d/> are white-space-only text, dropped without --preserve-space,
  // so the line breaks in the results come from the writer alone.
  Write("s.xml", "<?xml version=\"1.0\"?><r b='&quot;'><c>t</c>  <d/></r>");
  // The writer uses double quotes whatever the input had, so the quote inside b has to stay a
  // reference. The element c holds only text and stays on one line in all three styles, and no
  // line feed follows </r>.
  struct {
    const char* indent;
    const char* out;
  } const kCases[] = {
      {"none", "<?xml version=\"1.0\"?><r b=\"&quot;\"><c>t</c><d/></r>"},
      {"flat", "<?xml version=\"1.0\"?>\n<r b=\"&quot;\">\n<c>t</c>\n<d/>\n</r>"},
      {"indent", "<?xml version=\"1.0\"?>\n<r b=\"&quot;\">\n  <c>t</c>\n  <d/>\n</r>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.indent);
    const ChildResult result = Run({std::string("--indent=") + c.indent, "s.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(XmlCli, CompactDomSavesAgain) {
  // Nearly the document of the pdom test above, but the compact writer spells the quote &#34;
  // where the pooled DOM writes &quot;. The two expectations cannot be shared.
  Write("s.xml", "<r b='&quot;'><c>t</c>  <d/></r>");
  const ChildResult plain = Run({"--reader=compact-dom", "--indent=none", "s.xml"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "<r b=\"&#34;\"><c>t</c><d/></r>");
  const ChildResult indented = Run({"--reader=compact-dom", "--indent=indent", "s.xml"});
  EXPECT_EQ(indented.exit_code, 0) << indented.err;
  EXPECT_EQ(indented.out, "<r b=\"&#34;\">\n  <c>t</c>\n  <d/>\n</r>");
}

TEST_F(XmlCli, CompactOutputIsUtf8WhateverTheDeclaredEncoding) {
  // In ISO-8859-1 the bytes E9 and E8 are single characters. They must come out as C3 A9 and C3
  // A8, once in an attribute value and once in text.
  Write("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xE8</r>");
  for (const char* reader : {"--reader=compact-sax", "--reader=compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result = Run({reader, "--canonical", "latin1.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "<r a=\"\xC3\xA9\">\xC3\xA8</r>");
  }
}

TEST_F(XmlCli, ReadsStandardInput) {
  // The single quotes round the document keep the shell from taking its angle brackets as
  // redirections and from removing its double quotes. The second pair is for the path of the tool.
  const ChildResult result = RunChild(
      {"/bin/sh", "-c", "printf '<a x=\"1\"/>' | '" + kTool + "' --reader=sax --canonical -"},
      folder_.Path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "<a x=\"1\"></a>");
  EXPECT_EQ(result.err, "");
}

// From a pipe the SAX readers read as they go, with the output and the error position of
// the same file: here over several of the tokenizer's 16 KB blocks, in a declared encoding
// that the tokenizer switches to after its first look, and with an error near the end.
TEST_F(XmlCli, SaxReadersGiveTheSameFromAPipeAsFromTheFile) {
  // The loop below stops at the first size of 40000 bytes or more. Two blocks of 16384 bytes are
  // 32768, so the reader needs at least a third one. In its row literal a hex escape takes in
  // every hex digit that follows, so the letter after E9 must not be one from a to f.
  std::string doc = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<r>\n";
  while (doc.size() < 40000) doc += "<e a=\"caf\xE9\">\xE9t\xE9 &amp; hiver</e>\n";
  Write("good.xml", doc + "</r>\n");
  // The error comes after all the rows, so both runs have already written most of the canonical
  // output by then, and that partial output is compared too.
  Write("bad.xml", doc + "<x></y></r>\n");
  for (const char* reader : {"--reader=sax", "--reader=compact-sax"}) {
    for (const char* name : {"good.xml", "bad.xml"}) {
      SCOPED_TRACE(std::string(reader) + " " + name);
      const ChildResult file = Run({reader, "--canonical", name});
      // The exit status of a shell pipeline is that of its last command, so exit_code is the
      // tool's and not that of cat.
      const ChildResult piped = RunChild(
          {"/bin/sh", "-c", std::string("cat ") + name + " | '" + kTool + "' " + reader +
                                " --canonical -"},
          folder_.Path());
      EXPECT_EQ(piped.exit_code, file.exit_code) << piped.err;
      EXPECT_EQ(piped.out, file.out);
      // The diagnostic names the input: "-" for the standard input.
      std::string err = file.err;
      // Only a diagnostic that begins with the file name is rewritten, "bad.xml:" becoming "-:".
      // For good.xml err is expected to be empty and stays as it is.
      if (err.rfind(name, 0) == 0) err.replace(0, std::string(name).size(), "-");
      EXPECT_EQ(piped.err, err);
    }
  }
}

TEST_F(XmlCli, CompactKeepsAttributesWrittenWithoutABlankBetween) {
  // XML requires white space between attributes, but the compact readers accept this form. Both
  // attributes must survive, and the canonical form puts the blank back.
  Write("glued.xml", "<doc att=\"val\"att2='val2'/>");
  for (const char* reader : {"--reader=compact-sax", "--reader=compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result = Run({reader, "--canonical", "glued.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "<doc att=\"val\" att2=\"val2\"></doc>");
  }
}

TEST_F(XmlCli, EveryLineBreakIsALineFeed) {
  // CR LF stands both between the constructs outside the root and inside the text of i, since the
  // two places can be handled by different code.
  Write("lines.xml", "<?xml version=\"1.0\"?>\r\n<!--c-->\r\n<r><i>a\r\nb</i><i/></r>");
  struct {
    std::vector<std::string> args;
    const char* out;
  } const kCases[] = {
      {{"--xpath=//i", "lines.xml"}, "<i>a\nb</i>\n<i/>\n"},
      {{"--indent=indent", "lines.xml"},
       "<?xml version=\"1.0\"?>\n<!--c-->\n<r>\n  <i>a\nb</i>\n  <i/>\n</r>"},
      // The compact family holds the text's bytes, its CR included, and saves that CR as a
      // reference so that no reader folds it away.
      {{"--reader=compact-dom", "--indent=indent", "lines.xml"},
       "<?xml version=\"1.0\"?>\n<!--c-->\n<r>\n  <i>a&#13;\nb</i>\n  <i/>\n</r>"},
  };
  for (const auto& c : kCases) {
    // Every row needs at least two arguments, as the label reads the first two without a check.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ChildResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    // This holds for the compact row as well, because &#13; is a reference made of ordinary
    // characters and not a CR byte.
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
  }
}

TEST_F(XmlCli, OutputFileQuietAndVersion) {
  Write("a.xml", "<a x='1'/>");
  const ChildResult to_file = Run({"--canonical", "-o", "out.txt", "a.xml"});
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(ReadWholeFile(folder_.File("out.txt")), "<a x=\"1\"></a>");
  // The same settings in their other spellings: the reader as a separate word and the output file
  // after an equals sign.
  const ChildResult glued = Run({"--reader", "sax", "--canonical", "--output=o2.txt", "a.xml"});
  EXPECT_EQ(glued.exit_code, 0) << glued.err;
  EXPECT_EQ(ReadWholeFile(folder_.File("o2.txt")), "<a x=\"1\"></a>");

  // The refusal must come before the file is opened for writing. The input has single quotes and
  // its canonical form double ones, so the comparison of the contents below would notice a
  // rewrite.
  const ChildResult over_input = Run({"--canonical", "-o", "a.xml", "a.xml"});
  EXPECT_EQ(over_input.exit_code, 2);
  EXPECT_EQ(over_input.err, "tolvane-xml: -o a.xml would overwrite the input a.xml\n");
  EXPECT_EQ(ReadWholeFile(folder_.File("a.xml")), "<a x='1'/>");
  // A folder missing from the path is not created. This is exit code 2 with the reason given by
  // the system.
  const ChildResult no_folder = Run({"--events", "-o", "nowhere/x.txt", "a.xml"});
  EXPECT_EQ(no_folder.exit_code, 2);
  EXPECT_EQ(no_folder.err,
            "tolvane-xml: Cannot create file \"nowhere/x.txt\". No such file or directory\n");

  Write("bad.xml", "<a><b></a>");
  // Quiet takes away the events although --events asks for them, but leaves the exit code and the
  // diagnostics as they are.
  for (const char* quiet : {"-q", "--noout"}) {
    SCOPED_TRACE(quiet);
    const ChildResult good = Run({quiet, "--events", "a.xml"});
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.out, "");
    const ChildResult bad = Run({quiet, "--events", "bad.xml"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err, "");
  }

  const ChildResult version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("tolvane-xml ", 0), 0u);
  EXPECT_EQ(version.out.back(), '\n');
  // The prefix "tolvane-xml " is 12 characters long, so the search starts right after its blank:
  // what follows is one word and the line feed.
  EXPECT_EQ(version.out.find(' ', 12), std::string::npos);
}

TEST_F(XmlCli, CanonicalOfSeveralFilesOnePerFileInTheOutputFolder) {
  Write("a.xml", "<a/>");
  Write("b.xml", "<b y='2'/>");
  Write("bad.xml", "<a><b></a>");
  // The tool is expected to find its output folder in place, and sub allows a second file named
  // a.xml. ASSERT ends the test here, since the steps below depend on both folders.
  ASSERT_EQ(RunChild({"/bin/mkdir", "out", "sub"}, folder_.Path()).exit_code, 0);
  Write("sub/a.xml", "<c/>");

  // Standard output can hold only one document, so two canonical forms without -o are refused
  // before anything is written.
  const ChildResult refused = Run({"--canonical", "a.xml", "b.xml"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");

  // The bad file gives exit code 1 for the whole run, yet the documents of the two good ones are
  // written.
  const ChildResult each = Run({"--canonical", "-o", "out", "a.xml", "b.xml", "bad.xml"});
  EXPECT_EQ(each.exit_code, 1);
  EXPECT_EQ(each.out, "");
  EXPECT_EQ(ReadWholeFile(folder_.File("out/a.xml")), "<a></a>");
  EXPECT_EQ(ReadWholeFile(folder_.File("out/b.xml")), "<b y=\"2\"></b>");
  // A document cut short is not left behind as if it were whole.
  EXPECT_EQ(::access(folder_.File("out/bad.xml").c_str(), F_OK), -1);

  // Only the last part of an input's path is used for its output name, so a.xml and sub/a.xml both
  // lead to out/a.xml. This is refused, as the second would replace the first.
  const ChildResult same_name = Run({"--canonical", "-o", "out", "a.xml", "sub/a.xml"});
  EXPECT_EQ(same_name.exit_code, 2);
  EXPECT_EQ(same_name.err, "tolvane-xml: a.xml and sub/a.xml would both be written to out/a.xml\n");
  // With the current folder as output, a.xml would be written onto itself. The input holds <a/>
  // and its canonical form is <a></a>, so the check of the contents shows that it was not touched.
  const ChildResult over_input = Run({"--canonical", "-o", ".", "a.xml", "b.xml"});
  EXPECT_EQ(over_input.exit_code, 2);
  EXPECT_EQ(over_input.err, "tolvane-xml: -o . would overwrite the input a.xml\n");
  EXPECT_EQ(ReadWholeFile(folder_.File("a.xml")), "<a/>");
  // Here -o names an existing ordinary file, which is fine for one input but not for two.
  const ChildResult not_folder = Run({"--canonical", "-o", "a.xml", "b.xml", "bad.xml"});
  EXPECT_EQ(not_folder.exit_code, 2);
  EXPECT_EQ(not_folder.err, "tolvane-xml: -o a.xml: with several files it names a folder\n");
}

TEST_F(XmlCli, HelpIsAManPage) {
  const ChildResult result = Run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind("NAME\n    tolvane-xml - ", 0), 0u);
  EXPECT_NE(result.out.find("EXIT STATUS"), std::string::npos);
}

// Output that cannot be written, as a shell sets it up: a reader of the pipe that went away
// (`| head`), a file-size limit (`ulimit -f`). Each is a write error with the system's
// reason and exit code 2, as --help says, never a signal; the help text itself too.
TEST_F(XmlCli, OutputThatCannotBeWrittenExitsWith2AndTheReason) {
  std::string doc = "<r>";
  // Each element gives a start line and an end line, together about 90 KB of events, and about 60
  // KB when indented. Both are far above the 8192 bytes allowed in the file-size rows, so the
  // limit is sure to be met.
  for (int i = 0; i < 4000; ++i) doc += "<e a=\"" + std::to_string(i) + "\"/>";
  Write("big.xml", doc + "</r>");
  const struct {
    const char* desc;
    std::vector<std::string> args;
    ChildLimits limits;
    const char* reason;
  } kCases[] = {
      {"closed pipe, events", {"--events", "big.xml"}, {ChildOutput::kClosedPipe}, "Broken pipe"},
      {"closed pipe, compact events", {"--events", "--reader=compact-sax", "big.xml"},
       {ChildOutput::kClosedPipe}, "Broken pipe"},
      {"closed pipe, help", {"--help"}, {ChildOutput::kClosedPipe}, "Broken pipe"},
      {"file-size limit, events", {"--events", "big.xml"}, {ChildOutput::kFile, 8192},
       "File too large"},
      {"file-size limit, indented", {"--indent=indent", "big.xml"}, {ChildOutput::kFile, 8192},
       "File too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.desc);
    std::vector<std::string> args = c.args;
    // Run has no parameter for limits, so the tool's path is added here by hand, to a copy because
    // the table is const.
    args.insert(args.begin(), kTool);
    const ChildResult result = RunChild(args, folder_.Path(), c.limits);
    // By default SIGPIPE and SIGXFSZ end a process. A value of 0 shows that the tool lived on to
    // report the failed write itself.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_LE(result.out.size(), 8192u);
  }
}

}  // namespace
}  // namespace tolvane::testing
