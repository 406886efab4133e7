// Chooses the most precise timer that works here and says which counters do not.
#pragma once

#include <memory>

#include "driver/report_console.h"
#include "driver/timer.h"
#include "driver/timer_system.h"
#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

// Tries the performance counter, then the native call, then the tick count, printing
// "QueryPerformanceCounter does not work" and "NtQueryPerformanceCounter does not work"
// before each fallback. The timer is never left empty.
void SelectTimer(std::unique_ptr<Timer>& timer, TimerSystem& system = SystemTimerCalls(),
                 Console& console = ProcessConsole());

}  // namespace tolvane::driver
