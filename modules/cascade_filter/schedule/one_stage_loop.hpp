// SPDX-License-Identifier: MIT
// A single stage over whole groups, its memories in registers: no wavefront to fill
// for one lane. Included by the whole-group loop alone, so that its steady stretch
// is compiled into the loop that calls it.
#pragma once

#include "cascade_arithmetic.hpp"
#include "cascade_buffers.hpp"
#include "cascade_chunk.hpp"
#include "cascade_grouped.hpp"
#include "cascade_state.hpp"
#include "scalar_lanes.hpp"
#include "stage_recursion.hpp"

#include <emmintrin.h>

#include <bit>
#include <cstdint>

namespace {

using Memories = StageMemories<double>;

// clearRunawayMemories for one stage: !(|y| < kRunawayLevel), NaN included, so that
// the test leaves the recursion alone and becomes a branch. On x86-64 on the bits.
// 32-bit x86 has no 64-bit integer register: a test on the bits would store y and
// read it back, and the next group's recursion would take y1 from that store, so
// there the test is a comparison's mask bit, y staying in its register.
bool runAway(double y) {
#if defined(__x86_64__)
    constexpr uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    constexpr uint64_t kLevelBits = std::bit_cast<uint64_t>(kRunawayLevel);
    return (std::bit_cast<uint64_t>(y) & kMagnitude) >= kLevelBits;
#else
    const __m128d magnitude = _mm_and_pd(_mm_set_sd(y), _mm_castsi128_pd(_mm_set_epi32(0, 0, 0x7FFFFFFF, -1)));
    return (_mm_movemask_pd(_mm_cmpnlt_sd(magnitude, _mm_set_sd(kRunawayLevel))) & 1) != 0;
#endif
}

Memories memoriesOfFirstStage(const CascadeState& state) {
    return {state.x1[0], state.x2[0], state.y1[0], state.y2[0]};
}

void storeFirstStage(CascadeState& state, const Memories& m) {
    state.x1[0] = m.x1;
    state.x2[0] = m.x2;
    state.y1[0] = m.y1;
    state.y2[0] = m.y2;
}

// One group of four through the stage, then the silence count and the runaway check
// the grouped form makes after every group.
inline void filterOneStageGroup(CascadeState& state, Memories& m, const CoefficientRun& c, const float* input,
                                float* output) {
    for (int32_t n = 0; n < 4; ++n) {
        const double s = input[n];
        const double y = stageOutput<ScalarLanes>(c, kRecursionGuard, s, m);
        m.x2 = m.x1;
        m.x1 = s;
        m.y2 = m.y1;
        m.y1 = y;
        output[n] = narrowOutput(y * c.outputGain);
    }
    countSilence(state, output[3]);
    if (runAway(m.y1)) m = {};
}

// Groups [first, groups) of the buffers while the control checks find nothing new,
// each check inline beside the group it serves; returns the first group whose check
// changes the controls (groups when none does).
int32_t filterOneStageSteady(CascadeState& state, const CascadeBuffers& buffers, int32_t first, int32_t groups) {
    const float* const input = buffers.input;
    const float* const cutoff = buffers.cutoff;
    const float* const resonance = buffers.resonance;
    float* const output = buffers.output;
    Memories m = memoriesOfFirstStage(state);
    const CoefficientRun c = runFrom(state, 0);
    int32_t g = first;
    for (; g < groups; ++g) {
        const int32_t check = 4 * g + kControlCheckOffset[state.controlPhase];
        if (cutoff[check] != state.lastCutoff || resonance[check] != state.lastResonance) break;
        filterOneStageGroup(state, m, c, input + 4 * g, output + 4 * g);
        state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    }
    storeFirstStage(state, m);
    return g;
}

// A planned chunk, each run's coefficients in registers while it lasts.
void filterOneStage(CascadeState& state, const CascadeChunk& chunk) {
    Memories m = memoriesOfFirstStage(state);
    for (int32_t r = 0; r < chunk.runCount; ++r) {
        const CoefficientRun run = chunk.runs[r];
        const int32_t end = r + 1 < chunk.runCount ? chunk.runs[r + 1].firstGroup : chunk.groups;
        for (int32_t g = run.firstGroup; g < end; ++g) {
            filterOneStageGroup(state, m, run, chunk.input + 4 * g, chunk.output + 4 * g);
        }
    }
    storeFirstStage(state, m);
}

} // namespace
