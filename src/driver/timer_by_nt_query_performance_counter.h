// The second timer: a native counter procedure that is looked up at run time in a library
// the process has already loaded, so that the program still starts where it is missing.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/timer.h"
#include "driver/timer_system.h"
#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class TimerByNtQueryPerformanceCounter final : public Timer {
 public:
  TimerByNtQueryPerformanceCounter(TimerSystem& system, void* nt_query_performance_counter_ptr,
                                   int64_t freq)
      : system_(system),
        nt_query_performance_counter_ptr_(nt_query_performance_counter_ptr),
        freq_(freq) {}

  int64_t GetFrequency() override { return freq_; }
  // A failing call reads as 0; the frequency each call writes is not used.
  int64_t GetCounter() override {
    int64_t counter = 0;
    int64_t frequency = 0;
    if (system_.CallNtQueryPerformanceCounter(nt_query_performance_counter_ptr_, &counter,
                                              &frequency) != 0) {
      return 0;
    }
    return counter;
  }

 private:
  TimerSystem& system_;
  void* nt_query_performance_counter_ptr_;
  int64_t freq_;
};

// Clears timer, then fills it unless the module is not loaded, the procedure is missing,
// or a first call fails or reports a frequency that is not positive.
void CreateTimerByNtQueryPerformanceCounter(std::unique_ptr<Timer>& timer,
                                            TimerSystem& system = SystemTimerCalls());

}  // namespace tolvane::driver
