// The operating-system calls behind the three timers, in one small interface so that tests
// can make each probe fail. The names are those of the counters the report was designed
// around; on Linux each call is served by the nearest clock_gettime counter.
#pragma once

#include <cstdint>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::driver {

class TimerSystem {
 public:
  virtual ~TimerSystem() = default;

  // The high-resolution counter and its frequency; false when the counter does not work.
  virtual bool QueryPerformanceFrequency(int64_t* frequency) = 0;
  virtual bool QueryPerformanceCounter(int64_t* counter) = 0;
  // Milliseconds since some fixed start, wrapping at 2^32.
  virtual uint32_t GetTickCount() = 0;
  // A library that is already loaded in the process (never loads it), or nullptr.
  virtual void* GetModuleHandle(const char* name) = 0;
  // An exported procedure of a module from GetModuleHandle, or nullptr.
  virtual void* GetProcAddress(void* module, const char* name) = 0;
  // Calls the native counter procedure found by GetProcAddress; returns its status, 0 on
  // success, with the counter and its frequency written.
  virtual int32_t CallNtQueryPerformanceCounter(void* procedure, int64_t* counter,
                                                int64_t* frequency) = 0;
};

// The module and procedure that the native-call timer looks up at run time: the C library,
// which every process has loaded, and its clock_gettime.
extern const char* const kNtModuleName;
extern const char* const kNtProcedureName;

// The calls of this machine: CLOCK_MONOTONIC (frequency 1e9) for the performance counter,
// clock_gettime looked up with dlopen(RTLD_NOLOAD)/dlsym and called with CLOCK_MONOTONIC_RAW
// for the native call, CLOCK_MONOTONIC_COARSE in milliseconds for the tick count.
TimerSystem& SystemTimerCalls();

}  // namespace tolvane::driver
