// A TimerSystem whose every call can be made to fail, for the timer and driver tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/timer_system.h"

namespace TOLVANE_NAMESPACE::driver::testing {

class FakeTimerSystem : public TimerSystem {
 public:
  // Performance counter.
  bool frequency_call_works = true;
  int64_t frequency = 10'000'000;
  bool counter_call_works = true;
  int64_t counter = 123;
  // Native call.
  bool module_loaded = true;
  bool procedure_exported = true;
  int32_t nt_status = 0;
  int64_t nt_frequency = 3'579'545;
  int64_t nt_counter = 456;
  // Tick count: each call returns ticks, then adds tick_step.
  uint32_t ticks = 1000;
  uint32_t tick_step = 0;

  std::vector<std::string> looked_up;  // "module" and "module!procedure" names asked for

  bool QueryPerformanceFrequency(int64_t* out) override {
    if (!frequency_call_works) return false;
    *out = frequency;
    return true;
  }
  bool QueryPerformanceCounter(int64_t* out) override {
    *out = counter;
    return counter_call_works;
  }
  uint32_t GetTickCount() override {
    const uint32_t now = ticks;
    ticks += tick_step;
    return now;
  }
  void* GetModuleHandle(const char* name) override {
    looked_up.push_back(name);
    return module_loaded ? &module_ : nullptr;
  }
  void* GetProcAddress(void* module, const char* name) override {
    looked_up.push_back(std::string(module == &module_ ? "module" : "?") + "!" + name);
    return procedure_exported ? &procedure_ : nullptr;
  }
  int32_t CallNtQueryPerformanceCounter(void* procedure, int64_t* out_counter,
                                        int64_t* out_frequency) override {
    if (procedure != &procedure_) return -99;
    *out_counter = nt_counter;
    *out_frequency = nt_frequency;
    return nt_status;
  }

  // Nothing works but the tick count.
  static FakeTimerSystem TicksOnly(uint32_t start, uint32_t step) {
    FakeTimerSystem system;
    system.frequency_call_works = false;
    system.module_loaded = false;
    system.ticks = start;
    system.tick_step = step;
    return system;
  }

 private:
  int module_ = 0;
  int procedure_ = 0;
};

}  // namespace tolvane::driver::testing
