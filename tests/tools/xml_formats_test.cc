// The output formats and the command line of tolvane-xml, without a reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "xml/canonical_writer.h"
#include "xml/event_printer.h"
#include "xml/options.h"

namespace tolvane::xmltool {
namespace {

// Collects what an Output writes through a pipe.
class Captured {
 public:
  Captured() {
    EXPECT_EQ(::pipe(fds_), 0);
    out_ = std::make_unique<Output>(fds_[1]);
  }
  ~Captured() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Output& out() { return *out_; }
  std::string Text() {
    out_->Flush();
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<Output> out_;
};

void FeedSample(EventSink& sink) {
  sink.ProcessingInstruction("pi", "");
  sink.Text("\n  ");  // outside the document element
  sink.Comment("a \"comment\"\n");
  sink.StartElement("doc", {{"z", "1"}, {"a", "<&>\"\t\n\r"}, {"\xC3\xA9", "e"}});
  sink.Text("x & y < z > \"q\"\t\r\n");
  sink.StartElement("empty", {});
  sink.EndElement("empty");
  sink.ProcessingInstruction("t", "data ?");
  sink.EndElement("doc");
  sink.Text(" ");
  sink.ProcessingInstruction("after", "x");
}

TEST(CanonicalWriter, WritesTheSuitesCanonicalForm) {
  Captured captured;
  CanonicalWriter writer(captured.out());
  FeedSample(writer);
  EXPECT_EQ(captured.Text(),
            "<?pi ?>"
            "<doc a=\"&lt;&amp;&gt;&quot;&#9;&#10;&#13;\" z=\"1\" \xC3\xA9=\"e\">"
            "x &amp; y &lt; z &gt; &quot;q&quot;&#9;&#13;&#10;"
            "<empty></empty><?t data ?"
            "?></doc><?after x?>");
}

TEST(EventPrinter, OneLinePerEvent) {
  Captured captured;
  EventPrinter printer(captured.out());
  FeedSample(printer);
  printer.StartElement("odd name", {{"", "\x01\\"}});
  EXPECT_EQ(captured.Text(),
            "pi pi \"\"\n"
            "text \"\\n  \"\n"
            "comment \"a \\\"comment\\\"\\n\"\n"
            "start doc z=\"1\" a=\"<&>\\\"\\t\\n\\r\" \xC3\xA9=\"e\"\n"
            "text \"x & y < z > \\\"q\\\"\\t\\r\\n\"\n"
            "start empty\n"
            "end empty\n"
            "pi t \"data ?\"\n"
            "end doc\n"
            "text \" \"\n"
            "pi after \"x\"\n"
            "start \"odd name\" \"\"=\"\\x01\\\\\"\n");
}

bool Parse(std::vector<const char*> args, Options& options, std::string& error) {
  args.insert(args.begin(), "tolvane-xml");
  return ParseArguments(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, ReadersModesAndFiles) {
  Options options;
  std::string error;
  ASSERT_TRUE(
      Parse({"--reader=compact-dom", "--indent=flat", "--preserve-space", "a.xml", "--", "--b.xml"},
            options, error))
      << error;
  EXPECT_EQ(options.reader, ReaderKind::kCompactDom);
  EXPECT_EQ(options.mode, OutputMode::kIndent);
  EXPECT_EQ(options.indent, IndentStyle::kFlat);
  EXPECT_TRUE(options.preserve_space);
  EXPECT_FALSE(options.lenient);
  EXPECT_FALSE(options.plain_strict);
  EXPECT_EQ(options.files, (std::vector<std::string>{"a.xml", "--b.xml"}));

  Options defaults;
  ASSERT_TRUE(Parse({"--xpath=//a[@b]", "--lenient", "--plain-strict", "x.xml"}, defaults, error))
      << error;
  EXPECT_EQ(defaults.reader, ReaderKind::kPdom);
  EXPECT_EQ(defaults.mode, OutputMode::kXPath);
  EXPECT_EQ(defaults.xpath, "//a[@b]");
  EXPECT_TRUE(defaults.lenient);
  EXPECT_TRUE(defaults.plain_strict);

  Options help;
  EXPECT_TRUE(Parse({"--help"}, help, error));
  EXPECT_TRUE(help.help);
}

TEST(Options, UsageErrors) {
  struct {
    std::vector<const char*> args;
    const char* error;
  } const kCases[] = {
      {{}, "no input file"},
      {{"--reader=dom", "a"}, "unknown reader \"dom\" (pdom, sax, compact-dom or compact-sax)"},
      {{"--canonical", "--events", "a"},
       "choose one of --canonical, --events, --xpath and --indent"},
      {{"--xpath=/a", "--reader=sax", "a"}, "--xpath needs --reader=pdom"},
      {{"--xpath=", "a"}, "--xpath needs an expression"},
      {{"--indent=flat", "--reader=compact-sax", "a"},
       "--indent needs a document: --reader=pdom or --reader=compact-dom"},
      {{"--indent=wide", "a"}, "unknown indentation \"wide\" (none, flat or indent)"},
      {{"--frobnicate", "a"}, "unknown option --frobnicate"},
      {{"--reader", "sax", "a"}, "unknown option --reader"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    Options options;
    std::string error;
    EXPECT_FALSE(Parse(c.args, options, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tolvane::xmltool
