/*
 * Replaces the caller's timer with a tick-count one, without probing the clock first.
 */
#include "driver/timer_by_get_tick_count.h"

namespace TOLVANE_NAMESPACE::driver {

void CreateTimerByGetTickCount(std::unique_ptr<Timer>& timer, TimerSystem& system) {
  timer.reset();
  timer = std::make_unique<TimerByGetTickCount>(system);
}

}  // namespace tolvane::driver
