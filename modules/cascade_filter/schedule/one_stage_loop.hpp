// SPDX-License-Identifier: MIT
// A single stage over whole groups, its memories in registers: no wavefront to fill
// for one lane. Included by the whole-group loop alone, so that its steady stretch
// is compiled into the loop that calls it.
#pragma once

#include "cascade_chunk.hpp"
#include "narrow_group.hpp"

#include "modules/cascade_filter/cascade_arithmetic.hpp"
#include "modules/cascade_filter/cascade_buffers.hpp"
#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_state.hpp"
#include "modules/cascade_filter/coefficient_design.hpp"
#include "modules/cascade_filter/scalar_lanes.hpp"
#include "modules/cascade_filter/stage_recursion.hpp"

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

// One group of four through the stage, narrowed together, then the runaway check
// the grouped form makes after every group. The caller counts the silence.
inline void filterOneStageGroup(Memories& m, const CoefficientRun& c, const float* input, float* output) {
    double y[4];
    for (int32_t n = 0; n < 4; ++n) {
        const double s = input[n];
        y[n] = stageOutput<ScalarLanes>(c, kRecursionGuard, s, m);
        m.x2 = m.x1;
        m.x1 = s;
        m.y2 = m.y1;
        m.y1 = y[n];
    }
    narrowFour(_mm_set_pd(y[1], y[0]), _mm_set_pd(y[3], y[2]), c.outputGain, output);
    if (runAway(m.y1)) m = {};
}

// Groups [first, groups) of the buffers while the control checks find nothing new,
// each check inline beside the group it serves; returns the first group whose check
// changes the controls (groups when none does). The control mask is below four, so
// every group checks at the same offset and leaves the phase where it was.
int32_t filterOneStageSteady(CascadeState& state, const CascadeBuffers& buffers, int32_t first, int32_t groups) {
    const float* const input = buffers.input;
    const float* const cutoff = buffers.cutoff + kControlCheckOffset[state.controlPhase];
    const float* const resonance = buffers.resonance + kControlCheckOffset[state.controlPhase];
    float* const output = buffers.output;
    const float lastCutoff = state.lastCutoff, lastResonance = state.lastResonance;
    Memories m = memoriesOfFirstStage(state);
    const CoefficientRun c = runFrom(state, 0);
    int32_t g = first;
    for (; g < groups && cutoff[4 * g] == lastCutoff && resonance[4 * g] == lastResonance; ++g) {
        filterOneStageGroup(m, c, input + 4 * g, output + 4 * g);
    }
    if (g > first) state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    storeFirstStage(state, m);
    return g;
}

// A planned chunk of `groups` groups from the coefficients in force before it, held
// in registers, each update applied where its group begins.
void filterOneStage(CascadeState& state, const float* input, float* output, int32_t groups, CoefficientRun current,
                    const PlannedUpdates& updates) {
    Memories m = memoriesOfFirstStage(state);
    int32_t next = 0;
    for (int32_t g = 0; g < groups; ++g) {
        if (next < updates.count && updates.groups[next] == g) applyUpdate(current, updates.designed.entry(next++));
        filterOneStageGroup(m, current, input + 4 * g, output + 4 * g);
    }
    storeFirstStage(state, m);
}

} // namespace
