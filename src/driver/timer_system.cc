/*
 * Serves the timer calls from Linux clocks through one process-wide object. Both counters give
 * nanoseconds in an int64_t and so share the frequency 1e9, while the tick count is cut to 32-bit
 * milliseconds. A module handle is really a pointer to a DynamicLibrary that this object owns, so
 * GetProcAddress must be given nothing else.
 */
#include "driver/timer_system.h"

#include <gnu/lib-names.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace TOLVANE_NAMESPACE::driver {

const char* const kNtModuleName = LIBC_SO;
const char* const kNtProcedureName = "clock_gettime";

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

int64_t Nanoseconds(const timespec& ts) {
  // Widened before multiplying: 3 s and 5 ns give 3'000'000'005, which 32 bits signed could not
  // hold.
  return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

class LinuxTimerSystem final : public TimerSystem {
 public:
  bool QueryPerformanceFrequency(int64_t* frequency) override {
    timespec resolution;
    if (::clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
    // The counter counts nanoseconds whatever the clock's real resolution is.
    *frequency = kNanosecondsPerSecond;
    return true;
  }

  bool QueryPerformanceCounter(int64_t* counter) override {
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    *counter = Nanoseconds(now);
    return true;
  }

  uint32_t GetTickCount() override {
    timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
      ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeps the low 32 bits: 4'294'967'301 ms reads as 5.
    return static_cast<uint32_t>(milliseconds);
  }

  void* GetModuleHandle(const char* name) override {
    // Like its Windows namesake the handle is not the caller's to free: the module stays
    // referenced here for the life of the process.
    for (const auto& module : modules_) {
      if (module.name == name) return module.library.get();
    }
    // A miss is not stored, so a later call looks again.
    auto library = platform::DynamicLibrary::AlreadyLoaded(name);
    if (!library) return nullptr;
    // Taken before the move empties library. It stays valid when modules_ grows, since the vector
    // moves the unique_ptr and not the object it owns.
    void* handle = library.get();
    modules_.push_back(Module{name, std::move(library)});
    return handle;
  }

  void* GetProcAddress(void* module, const char* name) override {
    if (!module) return nullptr;
    return static_cast<platform::DynamicLibrary*>(module)->Symbol(name);
  }

  int32_t CallNtQueryPerformanceCounter(void* procedure, int64_t* counter,
                                        int64_t* frequency) override {
    using ClockGetTime = int (*)(clockid_t, timespec*);
    timespec now{};
    if (reinterpret_cast<ClockGetTime>(procedure)(CLOCK_MONOTONIC_RAW, &now) != 0) {
      // A failure must not come back as 0, which callers take for success.
      return errno != 0 ? errno : -1;
    }
    *counter = Nanoseconds(now);
    *frequency = kNanosecondsPerSecond;
    return 0;
  }

 private:
  struct Module {
    std::string name;
    std::unique_ptr<platform::DynamicLibrary> library;
  };
  std::vector<Module> modules_;
};

}  // namespace

// Built on the first call and shared by later ones, so timers can hold a reference to it.
TimerSystem& SystemTimerCalls() {
  static LinuxTimerSystem system;
  return system;
}

}  // namespace tolvane::driver
