// tolvane and tolvane-static: the benchmark report over marks.sml in the working
// directory. The report takes no arguments; --help and --version answer and exit, and
// anything else is refused with the usage, so that no mistyped option starts a long run.
#include <cstdio>
#include <cstring>

#include "driver/main_sequence.h"
#include "platform/memory_policy.h"
#include "platform/stream.h"
#include "tolvane/version.h"

namespace {

constexpr char kUsage[] =
    "Usage: %s [--help | --version]\n"
    "\n"
    "Times the tolvane XML readers and the client dataset on marks.sml in the working\n"
    "directory and prints one line per measurement; the dataset copies are written to\n"
    "./tmp/. Without marks.sml it reports the file-open error. At the end it waits for\n"
    "ENTER (or the end of the standard input).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "tolvane-genmarks --output marks.sml writes a marks file (about 40 MB).\n";

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "tolvane";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::printf(kUsage, name);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("%s %s\n", name, TOLVANE_VERSION);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
    }
    std::fprintf(stderr, "%s: unexpected argument %s\n", name, argv[1]);
    std::fprintf(stderr, kUsage, name);
    return 2;
  }
  // A closed pipe or a file-size limit must turn into a failed write that the report
  // handles, not a signal that ends the program halfway.
  tolvane::platform::IgnoreWriteSignals();
  // The timed runs follow one another in one process; each should find the memory the
  // one before it freed instead of faulting in fresh pages.
  tolvane::platform::ApplyLargeBlockPolicy();
  return tolvane::driver::RunMainSequence();
}
