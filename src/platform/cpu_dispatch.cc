/*
 * Chooses the instruction-set level and keeps it in one atomic shared by all threads. The
 * processor is queried once; the first read of the active level copies that result unless
 * SetSimdLevel has already stored one. Clamping and listing work on the enumerators' integer
 * values, so SimdLevel must stay ordered from weakest to strongest, without gaps.
 */
#include "platform/cpu_dispatch.h"

#include <atomic>

namespace TOLVANE_NAMESPACE::platform {

namespace {

SimdLevel Detect() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // AVX-512BW alone is not enough: the kernels use the F and BW parts together, and the
  // operating system must save the wide registers (which the compiler's check includes).
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    return SimdLevel::kAvx512bw;
  }
  if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
  return SimdLevel::kSse2;
#else
  return SimdLevel::kScalar;
#endif
}

// Negative until a level is chosen, afterwards a SimdLevel as int.
std::atomic<int> active{-1};

}  // namespace

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "scalar";
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kAvx512bw: return "avx512bw";
  }
  return "?";
}

SimdLevel DetectedSimdLevel() {
  static const SimdLevel detected = Detect();
  return detected;
}

SimdLevel ActiveSimdLevel() {
  int level = active.load(std::memory_order_relaxed);
  if (level < 0) {
    level = static_cast<int>(DetectedSimdLevel());
    active.store(level, std::memory_order_relaxed);
  }
  return static_cast<SimdLevel>(level);
}

SimdLevel SetSimdLevel(SimdLevel level) {
  // Asking for kAvx512bw (3) where kAvx2 (2) was detected stores and returns kAvx2.
  if (static_cast<int>(level) > static_cast<int>(DetectedSimdLevel())) level = DetectedSimdLevel();
  active.store(static_cast<int>(level), std::memory_order_relaxed);
  return level;
}

std::vector<SimdLevel> SupportedSimdLevels() {
  std::vector<SimdLevel> levels;
  for (int i = 0; i <= static_cast<int>(DetectedSimdLevel()); ++i) {
    levels.push_back(static_cast<SimdLevel>(i));
  }
  return levels;
}

}  // namespace tolvane::platform
