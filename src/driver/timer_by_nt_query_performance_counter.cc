/*
 * Resolves the native procedure once and hands its pointer and frequency to the timer, so later
 * readings need no lookup.
 */
#include "driver/timer_by_nt_query_performance_counter.h"

namespace TOLVANE_NAMESPACE::driver {

void CreateTimerByNtQueryPerformanceCounter(std::unique_ptr<Timer>& timer, TimerSystem& system) {
  timer.reset();
  void* module = system.GetModuleHandle(kNtModuleName);
  if (!module) return;
  void* procedure = system.GetProcAddress(module, kNtProcedureName);
  if (!procedure) return;
  int64_t counter = 0;
  int64_t freq = 0;
  // Here 0 means success, the reverse of the bool calls.
  if (system.CallNtQueryPerformanceCounter(procedure, &counter, &freq) != 0) return;
  if (freq <= 0) return;
  timer = std::make_unique<TimerByNtQueryPerformanceCounter>(system, procedure, freq);
}

}  // namespace tolvane::driver
