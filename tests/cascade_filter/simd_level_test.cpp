// SPDX-License-Identifier: MIT
// What KORVANE_SIMD_LEVEL can ask for: a level by its name, never one above what the
// machine runs, and anything else leaves the best level.
#include "simd_levels.hpp"

TEST(SimdLevelRequest, NamesBelowTheBestChooseThemselvesAndAnythingElseTheBest) {
    const SimdLevel best = bestSimdLevel();
    for (SimdLevel level : kEverySimdLevel) {
        const SimdLevel expected = level <= best ? level : best;
        EXPECT_EQ(simdLevelFor(simdLevelName(level)), expected) << simdLevelName(level);
    }
    for (const char* other : {static_cast<const char*>(nullptr), "", "AVX2", "avx", "sse2 ", "avx512f", "0"}) {
        EXPECT_EQ(simdLevelFor(other), best) << (other == nullptr ? "unset" : other);
    }
}
