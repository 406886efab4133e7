// The instruction-set level the byte kernels run at (Base64, scans, transcoding). It is
// worked out once, from what the processor reports, the first time a kernel asks; the
// default build stays portable and each vector path is compiled for its own target. Tests
// lower the level to run every path the machine supports against the scalar reference.
#pragma once

#include <vector>

#include "platform/build_variant.h"

namespace TOLVANE_NAMESPACE::platform {

enum class SimdLevel {
  kScalar,     // plain C++: the reference every vector path must agree with
  kSse2,       // the x86-64 baseline
  kAvx2,
  kAvx512bw,
};

const char* SimdLevelName(SimdLevel level);

// The best level this processor supports (kScalar off x86-64).
SimdLevel DetectedSimdLevel();
// The level the kernels use now: the detected one unless lowered.
SimdLevel ActiveSimdLevel();
// For tests and measurements: run the kernels at level, or at the best supported level
// below it. Returns the level now in use.
SimdLevel SetSimdLevel(SimdLevel level);
// Every level from kScalar up to the detected one.
std::vector<SimdLevel> SupportedSimdLevels();

}  // namespace tolvane::platform
