/*
 * Stores the frequency in the timer once a trial reading has succeeded.
 */
#include "driver/timer_by_query_performance_counter.h"

namespace TOLVANE_NAMESPACE::driver {

void CreateTimerByQueryPerformanceCounter(std::unique_ptr<Timer>& timer, TimerSystem& system) {
  // Clearing first means an early return leaves no older timer behind.
  timer.reset();
  int64_t freq = 0;
  if (!system.QueryPerformanceFrequency(&freq) || freq == 0) return;
  int64_t probe = 0;
  if (!system.QueryPerformanceCounter(&probe)) return;
  timer = std::make_unique<TimerByQueryPerformanceCounter>(system, freq);
}

}  // namespace tolvane::driver
