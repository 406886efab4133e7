// The program: load marks.sml into memory with the chosen timer, run the timed groups,
// close with the ENTER prompt; any error becomes one "ClassName: message" line.
#pragma once

#include <functional>

#include "driver/report_console.h"
#include "driver/run_groups.h"
#include "driver/timer.h"
#include "driver/timer_system.h"
#include "platform/build_variant.h"
#include "platform/stream.h"

namespace TOLVANE_NAMESPACE::driver {

inline constexpr const char* kDataFileName = "marks.sml";

using GroupRunner =
    std::function<void(platform::MemoryStream& stream, Timer& timer, Console& console)>;

// What the main sequence works with. The program uses the defaults; tests replace the
// OS counters, the console or the runs.
struct MainSequenceSetup {
  TimerSystem* timer_system = &SystemTimerCalls();
  Console* console = &ProcessConsole();
  GroupRunner run_groups = RunAllGroups;
};

// Runs the whole report and returns the exit code, which is 0 also after an error: the
// error line is the report. Exceptions that carry no message are not caught.
int RunMainSequence(const MainSequenceSetup& setup = MainSequenceSetup());

}  // namespace tolvane::driver
