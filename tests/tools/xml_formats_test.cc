// The output formats and the command line of tolvane-xml, without a reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "xml/canonical_writer.h"
#include "xml/event_printer.h"
#include "xml/options.h"
#include "xml/output.h"

namespace tolvane::xmltool {
namespace {

// Collects what an Output writes through a pipe.
class Captured {
 public:
  // Output needs the write end, so the pipe has to exist first. This is also why out_ is a pointer
  // that is filled in here.
  Captured() {
    EXPECT_EQ(::pipe(fds_), 0);
    out_ = std::make_unique<Output>(fds_[1]);
  }
  ~Captured() {
    ::close(fds_[0]);
    // Text() has already closed the write end and left -1 in its place. A test that never calls
    // Text() leaves it to be closed here, and the check keeps it from being closed twice.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Output& out() { return *out_; }
  // Ends the capture and returns all of it, so call it once and write nothing afterwards. Flush
  // comes first, because Output may still hold bytes. The write end must then be closed, or read
  // would wait for more instead of reporting the end. Nothing is read before this point, so the
  // captured output has to fit into the pipe's own buffer.
  std::string Text() {
    out_->Flush();
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string text;
    char buffer[4096];
    // Signed, as read returns 0 at the end of the pipe and -1 on an error, and both end the loop.
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<Output> out_;
};

// One sequence of events for both writers, so their expected strings show just how the formats
// differ. It has what they treat differently: text and a comment outside the element, attributes
// out of order and characters that need escaping.
void FeedSample(EventSink& sink) {
  sink.ProcessingInstruction("pi", "");
  sink.Text("\n  ");  // outside the document element
  sink.Comment("a \"comment\"\n");
  // The canonical form sorts these as a, z and then the name that starts with byte C3, which is
  // greater than any ASCII letter. The event printer keeps the order given.
  sink.StartElement("doc", {{"z", "1"}, {"a", "<&>\"\t\n\r"}, {"\xC3\xA9", "e"}});
  sink.Text("x & y < z > \"q\"\t\r\n");
  sink.StartElement("empty", {});
  sink.EndElement("empty");
  sink.ProcessingInstruction("t", "data ?");
  sink.EndElement("doc");
  sink.Text(" ");
  sink.ProcessingInstruction("after", "x");
}

TEST(OutputStream, PassesWritesThroughAndTurnsCrLfIntoLf) {
  struct Case {
    const char* desc;
    // Each string is one call of WriteBuffer, so the place where the strings are divided is part
    // of the case: a CR LF may be cut in two by it.
    std::vector<std::string> writes;
    bool line_feeds_only;
    const char* expected;
  } const kCases[] = {
      {"as written", {"a\r\nb", "\r"}, false, "a\r\nb\r"},
      {"pair in one write", {"a\r\nb\r\n"}, true, "a\nb\n"},
      {"pair split between writes", {"a\r", "\nb"}, true, "a\nb"},
      {"lone CR before other text", {"a\r", "b\rc"}, true, "a\rb\rc"},
      {"CR at the very end", {"a", "\r"}, true, "a\r"},
      {"CR CR LF", {"\r\r\n", "\r", "\r", "\n"}, true, "\r\n\r\n"},
  };
  // In the last row the first CR is followed by another CR and is kept, and the second forms a
  // pair with its LF. The next three writes repeat this one byte at a time, so both halves give CR
  // LF.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.desc);
    Captured captured;
    OutputStream stream(captured.out(), c.line_feeds_only);
    int64_t taken = 0;
    for (const std::string& w : c.writes) {
      stream.WriteBuffer(w.data(), static_cast<int64_t>(w.size()));
      taken += static_cast<int64_t>(w.size());
    }
    // A CR at the end of a write cannot be judged until the next byte is known. Finish says that
    // none will come, so that a last lone CR is written as it is.
    stream.Finish();
    // Position and Size count the bytes taken in and not those passed on: "a\r\nb\r\n" counts as 6
    // although 4 are written.
    EXPECT_EQ(stream.Position(), taken);
    EXPECT_EQ(stream.Size(), taken);
    EXPECT_EQ(captured.Text(), c.expected);
  }
  Captured captured;
  OutputStream stream(captured.out());
  char byte;
  // The stream can only be written forwards: reading gives no bytes and moving the position
  // throws.
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_THROW(stream.SetPosition(5), platform::InOutError);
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
  // A name with a blank and an empty name have to be quoted, or the line could not be split into
  // its parts again. Byte 1 comes out as \x01 and the backslash is doubled.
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

// Adds the program name that argv starts with and counts it in the size. The array has no null
// pointer at its end, so the parser must go by the count.
bool Parse(std::vector<const char*> args, Options& options, std::string& error) {
  args.insert(args.begin(), "tolvane-xml");
  return ParseArguments(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(Options, ReadersModesAndFiles) {
  Options options;
  std::string error;
  // After "--" a word is a file even if it starts with dashes, as --b.xml does. With two input
  // files "out" has to be a folder, which is what OutputPerFile reports.
  ASSERT_TRUE(
      Parse({"--reader=compact-dom", "--indent=flat", "--preserve-space", "-o", "out", "a.xml",
             "--", "--b.xml"},
            options, error))
      << error;
  EXPECT_EQ(options.output, "out");
  EXPECT_TRUE(options.OutputPerFile());
  EXPECT_EQ(options.reader, ReaderKind::kCompactDom);
  EXPECT_EQ(options.mode, OutputMode::kIndent);
  EXPECT_EQ(options.indent, IndentStyle::kFlat);
  EXPECT_TRUE(options.preserve_space);
  EXPECT_FALSE(options.lenient);
  EXPECT_FALSE(options.plain_strict);
  EXPECT_EQ(options.files, (std::vector<std::string>{"a.xml", "--b.xml"}));

  // No reader is given here, so the checks show the default, and that --xpath by itself chooses
  // the mode.
  Options defaults;
  ASSERT_TRUE(Parse({"--xpath=//a[@b]", "--lenient", "--plain-strict", "x.xml"}, defaults, error))
      << error;
  EXPECT_EQ(defaults.reader, ReaderKind::kPdom);
  EXPECT_EQ(defaults.mode, OutputMode::kXPath);
  EXPECT_EQ(defaults.xpath, "//a[@b]");
  EXPECT_TRUE(defaults.lenient);
  EXPECT_TRUE(defaults.plain_strict);

  Options help;
  // No file is named, which would otherwise be a usage error; --help and --version lift that
  // demand.
  EXPECT_TRUE(Parse({"--help"}, help, error));
  EXPECT_TRUE(help.help);
  Options version;
  EXPECT_TRUE(Parse({"--version"}, version, error));
  EXPECT_TRUE(version.version);
}

TEST(Options, ValuesAsTheNextWordOrAfterAnEqualsSign) {
  // An empty string in output or xpath means that the option was not given. The output name "-" is
  // handed on as it stands.
  struct {
    std::vector<const char*> args;
    ReaderKind reader;
    const char* output;
    bool quiet;
    const char* xpath;
  } const kCases[] = {
      {{"--reader", "sax", "a"}, ReaderKind::kSax, "", false, ""},
      {{"--reader=compact-sax", "a"}, ReaderKind::kCompactSax, "", false, ""},
      {{"-o", "out.txt", "a"}, ReaderKind::kPdom, "out.txt", false, ""},
      {{"-oout.txt", "a"}, ReaderKind::kPdom, "out.txt", false, ""},
      {{"--output=out.txt", "a"}, ReaderKind::kPdom, "out.txt", false, ""},
      {{"--output", "-", "a"}, ReaderKind::kPdom, "-", false, ""},
      {{"-q", "a"}, ReaderKind::kPdom, "", true, ""},
      {{"--noout", "--xpath", "//x", "a"}, ReaderKind::kPdom, "", true, "//x"},
      // A value that looks like an option is still the value.
      {{"--xpath", "--odd", "a"}, ReaderKind::kPdom, "", false, "--odd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    Options options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, options, error)) << error;
    EXPECT_EQ(options.reader, c.reader);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.xpath, c.xpath);
    // The value must have been used up with its option. If "sax" or "out.txt" were left over, it
    // would show up here as another file.
    EXPECT_EQ(options.files, std::vector<std::string>{"a"});
  }
}

TEST(Options, UsageErrors) {
  // The messages stand without the "tolvane-xml: " that the program prints before them. In "-qx"
  // the whole word is reported, as short options cannot be joined. An empty value after the equals
  // sign and a missing value have different messages.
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
      {{"-x", "a"}, "unknown option -x"},
      {{"-qx", "a"}, "unknown option -qx"},
      {{"a", "--reader"}, "--reader needs a value"},
      {{"a", "-o"}, "-o needs a value"},
      {{"--output=", "a"}, "--output needs a file name"},
      {{"--canonical=yes", "a"}, "--canonical takes no value"},
      {{"-q", "-o", "f", "a"}, "-q and -o exclude each other"},
      {{"--canonical", "a", "b"}, "--canonical of several files needs -o FOLDER, one document per file"},
      {{"--indent=flat", "a", "b"}, "--indent of several files needs -o FOLDER, one document per file"},
      {{"--canonical", "-o", "d", "a", "-"},
       "the standard input has no name to write its document under in -o FOLDER"},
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
