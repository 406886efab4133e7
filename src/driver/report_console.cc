/*
 * Connects the driver's console interface to the platform's line output and input.
 */
#include "driver/report_console.h"

#include "platform/console.h"

namespace TOLVANE_NAMESPACE::driver {

namespace {

class PlatformConsole final : public Console {
 public:
  void WriteLine(std::string_view text) override { platform::WriteLine(text); }
  bool ReadLine() override { return platform::ReadLine(); }
};

}  // namespace

Console& ProcessConsole() {
  // Built on the first call and shared by all callers.
  static PlatformConsole console;
  return console;
}

}  // namespace tolvane::driver
