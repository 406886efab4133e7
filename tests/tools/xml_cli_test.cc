// tolvane-xml run as a child process: exit codes, diagnostics and the output formats of
// each reader on one sample document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace tolvane::testing {
namespace {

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

constexpr char kSampleCanonical[] =
    "<?style sheet?>"
    "<doc a=\"x &amp; A\" z=\"2\">&#10;  <e></e>text &lt;\xC3\xA9&gt;&lt;raw&gt;<?p d?>&#10;"
    "</doc><?after x?>";

class XmlCli : public ::testing::Test {
 protected:
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return RunChild(args, folder_.Path());
  }
  std::string Write(const std::string& name, const std::string& text) {
    WriteWholeFile(folder_.File(name), text);
    return name;
  }
  TempFolder folder_;
};

TEST_F(XmlCli, CanonicalFormIsTheSameForEveryReader) {
  Write("sample.xml", kSample);
  for (const char* reader : {"pdom", "sax", "compact-sax", "compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result =
        Run({std::string("--reader=") + reader, "--canonical", "sample.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, kSampleCanonical);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(XmlCli, CheckOnlyExitCodesAndDiagnostics) {
  Write("good.xml", "<a><b/></a>");
  Write("bad.xml", "<a><b></a>");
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
      {{"--reader=compact-dom", "bad.xml"}, 1, "bad.xml: Xml Parse error\n"},
      {{"--reader=compact-sax", "good.xml", "bad.xml"}, 1, "bad.xml: Xml Parse error\n"},
      {{"--reader=compact-sax", "missing.xml", "bad.xml"},
       2,
       "missing.xml: Cannot open file \"missing.xml\". No such file or directory\n"
       "bad.xml: Xml Parse error\n"},
      {{"--reader=nope", "good.xml"},
       2,
       "tolvane-xml: unknown reader \"nope\" (pdom, sax, compact-dom or compact-sax)\n"
       "Try 'tolvane-xml --help'.\n"},
      {{}, 2, "tolvane-xml: no input file\nTry 'tolvane-xml --help'.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const ChildResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(XmlCli, EventsOnePerLine) {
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
  EXPECT_EQ(pdom.out, "text \"\\n\"\n" + std::string(kEvents) + "text \"\\n\"\n");
  // Without --preserve-space the pooled DOM drops white-space-only text.
  const ChildResult trimmed = Run({"--events", "e.xml"});
  EXPECT_EQ(trimmed.out.find("text \" \""), std::string::npos);
}

TEST_F(XmlCli, PdomXPathSelections) {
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
  Write("s.xml", "<?xml version=\"1.0\"?><r b='&quot;'><c>t</c>  <d/></r>");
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
  Write("s.xml", "<r b='&quot;'><c>t</c>  <d/></r>");
  const ChildResult plain = Run({"--reader=compact-dom", "--indent=none", "s.xml"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "<r b=\"&#34;\"><c>t</c><d/></r>");
  const ChildResult indented = Run({"--reader=compact-dom", "--indent=indent", "s.xml"});
  EXPECT_EQ(indented.exit_code, 0) << indented.err;
  EXPECT_EQ(indented.out, "<r b=\"&#34;\">\r\n  <c>t</c>\r\n  <d/>\r\n</r>");
}

TEST_F(XmlCli, CompactOutputIsUtf8WhateverTheDeclaredEncoding) {
  Write("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xE8</r>");
  for (const char* reader : {"--reader=compact-sax", "--reader=compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result = Run({reader, "--canonical", "latin1.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "<r a=\"\xC3\xA9\">\xC3\xA8</r>");
  }
}

TEST_F(XmlCli, ReadsStandardInput) {
  const ChildResult result = RunChild(
      {"/bin/sh", "-c", "printf '<a x=\"1\"/>' | '" + kTool + "' --reader=sax --canonical -"},
      folder_.Path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "<a x=\"1\"></a>");
  EXPECT_EQ(result.err, "");
}

TEST_F(XmlCli, CompactKeepsAttributesWrittenWithoutABlankBetween) {
  Write("glued.xml", "<doc att=\"val\"att2='val2'/>");
  for (const char* reader : {"--reader=compact-sax", "--reader=compact-dom"}) {
    SCOPED_TRACE(reader);
    const ChildResult result = Run({reader, "--canonical", "glued.xml"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "<doc att=\"val\" att2=\"val2\"></doc>");
  }
}

TEST_F(XmlCli, HelpIsAManPage) {
  const ChildResult result = Run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind("NAME\n    tolvane-xml - ", 0), 0u);
  EXPECT_NE(result.out.find("EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
