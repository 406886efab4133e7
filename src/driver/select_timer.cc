/*
 * Runs the timer creators in a fixed order and stops at the first that fills the pointer; a
 * pointer still empty afterwards is how a creator reports failure.
 */
#include "driver/select_timer.h"

#include "driver/timer_by_get_tick_count.h"
#include "driver/timer_by_nt_query_performance_counter.h"
#include "driver/timer_by_query_performance_counter.h"

namespace TOLVANE_NAMESPACE::driver {

void SelectTimer(std::unique_ptr<Timer>& timer, TimerSystem& system, Console& console) {
  CreateTimerByQueryPerformanceCounter(timer, system);
  if (timer) return;
  console.WriteLine("QueryPerformanceCounter does not work");
  CreateTimerByNtQueryPerformanceCounter(timer, system);
  if (timer) return;
  console.WriteLine("NtQueryPerformanceCounter does not work");
  // No check follows, because this creator has no failing path.
  CreateTimerByGetTickCount(timer, system);
}

}  // namespace tolvane::driver
