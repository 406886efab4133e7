// A console that keeps what a run writes, each line followed by "\n", so that a test
// compares the run's whole output as the report would show it. Input is at its end.
#pragma once

#include <string>
#include <string_view>

#include "driver/report_console.h"

namespace TOLVANE_NAMESPACE::driver::testing {

class RecordingConsole : public Console {
 public:
  std::string text;

  void WriteLine(std::string_view line) override {
    text.append(line);
    text.push_back('\n');
  }
  bool ReadLine() override { return false; }
};

}  // namespace tolvane::driver::testing
