// SPDX-License-Identifier: MIT
// The wavefront on AVX2, four stages per vector, for processors that have it (the
// caller asks __builtin_cpu_supports). This file alone is compiled with -mavx2, the
// rest of the library stays on SSE2; everything it defines has internal linkage, so
// no AVX2 copy of a shared inline function can stand in for the SSE2 one.
#include "coefficient_layout.hpp"
#include "simd_avx2.hpp"
#include "wavefront.hpp"

CoefficientRun layOutAvx2(LaidOutCoefficients& into, CoefficientRun before, const PlannedUpdates& updates,
                          int32_t groups) {
    return layOutWith<Avx2Ops>(into, before, updates, groups);
}

bool runWavefrontAvx2(CascadeState& state, const CascadeChunk& chunk) {
    if (state.stageCount <= 4) return runWavefrontOver<Avx2Ops, 1>(state, chunk);
    return runWavefrontOver<Avx2Ops, 2>(state, chunk);
}
