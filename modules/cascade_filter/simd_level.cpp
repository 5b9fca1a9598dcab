// SPDX-License-Identifier: MIT
#include "simd_level.hpp"

#include <cstring>

// libgcc's feature bits count a vector extension only where XGETBV shows that the
// operating system saves its registers: the YMM state for AVX2, and the opmask and
// all of ZMM besides for AVX-512F (XCR0 bits 1, 2, 5, 6 and 7), in the .so, the DLL
// and -m32 alike. The initialisation normally runs as a constructor; asked for here,
// it also serves a filter state made by another constructor before it. The AVX-512
// level runs AVX2 forms where they are as fast, so it needs AVX2 as well.
SimdLevel bestSimdLevel() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return SimdLevel::Sse2;
    return __builtin_cpu_supports("avx512f") ? SimdLevel::Avx512 : SimdLevel::Avx2;
}

const char* simdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::Sse2: return "sse2";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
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
