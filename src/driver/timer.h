// The interval timer that every measurement of the report is taken with. One timer is
// chosen at start-up (see select_timer.h) and handed by reference to each timed run.
#pragma once

#include <cstdint>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class Timer {
 public:
  virtual ~Timer() = default;
  // Counter units per second.
  virtual int64_t GetFrequency() = 0;
  // The counter's current value. Never throws.
  virtual int64_t GetCounter() = 0;
};

}  // namespace tolvane::driver
