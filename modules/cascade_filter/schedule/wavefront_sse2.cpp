// SPDX-License-Identifier: MIT
// The wavefront on SSE2, two stages per vector: the form every x86 target runs.
#include "coefficient_layout.hpp"
#include "simd_sse2.hpp"
#include "wavefront.hpp"

CoefficientRun layOutSse2(LaidOutCoefficients& into, CoefficientRun before, const PlannedUpdates& updates,
                          int32_t groups) {
    return layOutWith<Sse2Ops>(into, before, updates, groups);
}

bool runWavefrontSse2(CascadeState& state, const CascadeChunk& chunk) {
    switch ((state.stageCount + 1) / 2) {
    case 1: return runWavefrontOver<Sse2Ops, 1>(state, chunk);
    case 2: return runWavefrontOver<Sse2Ops, 2>(state, chunk);
    case 3: return runWavefrontOver<Sse2Ops, 3>(state, chunk);
    default: return runWavefrontOver<Sse2Ops, 4>(state, chunk);
    }
}
