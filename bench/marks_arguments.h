// The command line of the micro benchmarks: the first argument that is not an option names
// the marks file (else TOLVANE_MARKS, else run/marks.sml), and every other argument is left
// for Google Benchmark.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tolvane::bench {

struct MarksArguments {
  std::string path;
  std::vector<char*> benchmark_args;  // argv[0] and the options, for benchmark::Initialize
};

inline MarksArguments ParseMarksArguments(int argc, char** argv) {
  MarksArguments parsed;
  parsed.benchmark_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (parsed.path.empty() && std::strncmp(argv[i], "--", 2) != 0) {
      parsed.path = argv[i];
    } else {
      parsed.benchmark_args.push_back(argv[i]);
    }
  }
  if (parsed.path.empty()) {
    const char* env = std::getenv("TOLVANE_MARKS");
    parsed.path = env && *env ? env : "run/marks.sml";
  }
  return parsed;
}

}  // namespace tolvane::bench
