// tolvane and tolvane-static: the benchmark report over marks.sml in the working
// directory. No arguments are read.
#include <csignal>

#include "driver/main_sequence.h"

int main() {
  // A closed pipe must turn into a failed write that the report handles, not a signal
  // that ends the program halfway.
  std::signal(SIGPIPE, SIG_IGN);
  return tolvane::driver::RunMainSequence();
}
