// The timer that always works: a 32-bit millisecond tick count, frequency 1000.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/timer.h"
#include "driver/timer_system.h"
#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class TimerByGetTickCount final : public Timer {
 public:
  explicit TimerByGetTickCount(TimerSystem& system = SystemTimerCalls()) : system_(system) {}

  int64_t GetFrequency() override { return 1000; }
  // Zero-extended, so a reading never turns negative.
  int64_t GetCounter() override { return static_cast<int64_t>(system_.GetTickCount()); }

 private:
  TimerSystem& system_;
};

// Never fails: clears timer and fills it with a new tick-count timer.
void CreateTimerByGetTickCount(std::unique_ptr<Timer>& timer,
                               TimerSystem& system = SystemTimerCalls());

}  // namespace tolvane::driver
