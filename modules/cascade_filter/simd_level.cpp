// SPDX-License-Identifier: MIT
#include "simd_level.hpp"

#include <cstring>

SimdLevel bestSimdLevel() { return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2; }

const char* simdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::Sse2: return "sse2";
    case SimdLevel::Avx2: return "avx2";
    }
    return "";
}

SimdLevel simdLevelFor(const char* requested) {
    const SimdLevel best = bestSimdLevel();
    if (requested == nullptr) return best;
    for (int level = 0; level <= static_cast<int>(best); ++level) {
        if (std::strcmp(requested, simdLevelName(static_cast<SimdLevel>(level))) == 0) return static_cast<SimdLevel>(level);
    }
    return best;
}
