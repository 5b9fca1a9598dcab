// SPDX-License-Identifier: MIT
// The index of each pin korvane describes, in the order the host numbers them: the
// module's pin table, its tests, the benchmarks and the fuzzer all speak in these.
#pragma once

#include <cstdint>

namespace korvane {

enum Pin : int32_t { Input, Cutoff, Resonance, FilterType, GainCompensation, FilterStages, Output, InputMode, Count };

} // namespace korvane
