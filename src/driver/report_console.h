// Where the driver's own report lines go and where it waits for ENTER. The program uses
// the process console; tests hand in their own to see every line and to feed the input.
#pragma once

#include <string_view>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class Console {
 public:
  virtual ~Console() = default;
  // Writes one line; throws platform::InOutError when the write fails.
  virtual void WriteLine(std::string_view text = {}) = 0;
  // Reads one line of input; false at end of input, at once.
  virtual bool ReadLine() = 0;
};

// Standard output and standard input through platform::WriteLine and platform::ReadLine.
Console& ProcessConsole();

}  // namespace tolvane::driver
