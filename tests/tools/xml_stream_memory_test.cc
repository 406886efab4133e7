// The SAX readers of tolvane-xml read as they go: 200 MB through --reader=sax and
// --reader=compact-sax stay under 32 MB of peak memory, from a file (written to TMPDIR and
// removed at the end) and from a pipe on the standard input, generated here as it is read.
// Built without the sanitizers only: their shadow memory and quarantine would be measured
// too.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "child_process.h"

namespace tolvane::testing {
namespace {

constexpr int64_t kTotal = 200ll << 20;
constexpr long kLimitKb = 32 * 1024;

// One row of the document: a start tag with attributes, text with references, an end tag.
const std::string kRow =
    "  <row id=\"12345\" name=\"Lake &amp; shore\" lon=\"10.75\" lat=\"59.91\">"
    "text &lt;b&gt; with a reference</row>\n";

// Writes the document (a root element around rows until kTotal bytes) to fd.
bool WriteDocument(int fd) {
  std::string block = "<?xml version=\"1.0\"?>\n<rows>\n";
  int64_t written = 0;
  std::string rows;
  while (rows.size() < (1u << 16)) rows += kRow;
  while (written < kTotal) {
    block += rows;
    for (size_t at = 0; at < block.size();) {
      const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    written += static_cast<int64_t>(block.size());
    block.clear();
  }
  block = "</rows>\n";
  return ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
}

struct ToolRun {
  int exit_code = -1;
  long peak_kb = 0;
};

// Runs tolvane-xml with the document on its standard input (from_pipe) or from file.
ToolRun RunTool(const std::string& reader, bool from_pipe, const std::string& file) {
  int in[2];
  if (from_pipe && ::pipe(in) != 0) return {};
  const std::string tool = std::string(TOLVANE_BIN_DIR) + "/tolvane-xml";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (from_pipe) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
    }
    const std::string input = from_pipe ? "-" : file;
    ::execl(tool.c_str(), tool.c_str(), ("--reader=" + reader).c_str(), input.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (from_pipe) {
    ::close(in[0]);
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_TRUE(WriteDocument(in[1]));
    ::close(in[1]);
  }
  int status = 0;
  struct rusage usage {};
  ToolRun run;
  if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  run.peak_kb = usage.ru_maxrss;
  return run;
}

TEST(XmlStreamMemory, SaxReadersStayUnder32MBFor200MB) {
  TempFolder folder;
  const std::string file = folder.File("big.xml");
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WriteDocument(::fileno(out)));
    std::fclose(out);
  }
  struct {
    const char* reader;
    bool from_pipe;
  } const kCases[] = {
      {"sax", false},
      {"sax", true},
      {"compact-sax", true},
      {"compact-sax", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.reader) + (c.from_pipe ? " from a pipe" : " from a file"));
    const ToolRun run = RunTool(c.reader, c.from_pipe, file);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_LT(run.peak_kb, kLimitKb) << "peak " << run.peak_kb / 1024 << " MB";
  }
  // The measure can fail: the pooled DOM holds the document and exceeds the bound.
  const ToolRun dom = RunTool("pdom", false, file);
  EXPECT_EQ(dom.exit_code, 0);
  EXPECT_GT(dom.peak_kb, kLimitKb);
}

}  // namespace
}  // namespace tolvane::testing
