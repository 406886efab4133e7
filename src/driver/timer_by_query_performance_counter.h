// The most precise timer: the system's high-resolution performance counter.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/timer.h"
#include "driver/timer_system.h"
#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class TimerByQueryPerformanceCounter final : public Timer {
 public:
  TimerByQueryPerformanceCounter(TimerSystem& system, int64_t freq)
      : system_(system), freq_(freq) {}

  int64_t GetFrequency() override { return freq_; }
  // The value the counter call wrote; its success flag is not looked at, the creator's
  // probe already showed that the call works.
  int64_t GetCounter() override {
    int64_t counter = 0;
    system_.QueryPerformanceCounter(&counter);
    return counter;
  }

 private:
  TimerSystem& system_;
  int64_t freq_;
};

// Clears timer, then fills it unless the frequency call fails or gives 0 or a first
// counter call fails.
void CreateTimerByQueryPerformanceCounter(std::unique_ptr<Timer>& timer,
                                          TimerSystem& system = SystemTimerCalls());

}  // namespace tolvane::driver
