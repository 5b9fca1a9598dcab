// SPDX-License-Identifier: MIT
#include "whole_groups.hpp"

#include "chunk_planner.hpp"
#include "group_silence.hpp"
#include "one_stage_loop.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"

#include <emmintrin.h>

#include <cstdint>

namespace {

// What planning a chunk changes in the state: the grouped form starts the chunk
// again from it where the wavefront leaves the chunk to it.
struct PlannedFields {
    CoefficientRun run;
    int32_t controlPhase;
    float lastCutoff, lastResonance;

    explicit PlannedFields(const CascadeState& state)
        : run(runFrom(state, 0)), controlPhase(state.controlPhase), lastCutoff(state.lastCutoff),
          lastResonance(state.lastResonance) {}

    void restore(CascadeState& state) const {
        takeRun(state, run);
        state.controlPhase = controlPhase;
        state.lastCutoff = lastCutoff;
        state.lastResonance = lastResonance;
    }
};

// The longest call the steady scan is tried on: it reads every control sample before
// any output, which pays in a short call's fixed cost and costs a long one more than
// the checks it saves.
constexpr int32_t kLongestSteadyScanGroups = 64;

bool runWavefrontAt(SimdLevel level, CascadeState& state, const CascadeChunk& chunk) {
    switch (level) {
    case SimdLevel::Avx512: return runWavefrontAvx512(state, chunk);
    case SimdLevel::Avx2: return runWavefrontAvx2(state, chunk);
    case SimdLevel::Sse2: break;
    }
    return runWavefrontSse2(state, chunk);
}

// Whether every cutoff and resonance sample of the groups equals the latest
// update's controls, four at a time; a NaN equals nothing. Then no check of the
// groups finds new controls, whatever the control phase. Each control has its own
// running mask, so that the two compares of a group do not wait on each other.
bool controlsStay(const CascadeState& state, const CascadeBuffers& buffers, int32_t groups) {
    const __m128 lastCutoff = _mm_set1_ps(state.lastCutoff), lastResonance = _mm_set1_ps(state.lastResonance);
    __m128 cutoffChanged = _mm_setzero_ps(), resonanceChanged = _mm_setzero_ps();
    for (int32_t g = 0; g < groups; ++g) {
        cutoffChanged = _mm_or_ps(cutoffChanged, _mm_cmpneq_ps(_mm_loadu_ps(buffers.cutoff + 4 * g), lastCutoff));
        resonanceChanged =
            _mm_or_ps(resonanceChanged, _mm_cmpneq_ps(_mm_loadu_ps(buffers.resonance + 4 * g), lastResonance));
    }
    return _mm_movemask_ps(_mm_or_ps(cutoffChanged, resonanceChanged)) == 0;
}

// Groups whose checks find nothing new: one chunk in the coefficients in force,
// with no plan. The control mask is below four, so the phase stays where it is.
void filterSteadyGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t groups) {
    const CoefficientRun run = runFrom(state, 0);
    const CascadeChunk chunk{buffers.input, buffers.output, groups, &run, 1, nullptr};
    if (runWavefrontAt(level, state, chunk)) {
        countSilentGroups(state, buffers.output, groups);
    } else {
        filterGroupedRange(state, buffers, 4 * groups);
    }
}

// A chunk at a time: first the control checks of the chunk, then the stages over
// all of it. One stage runs its steady stretches with the checks inline and plans a
// chunk from each check that finds new controls; two stages and more run every
// chunk in the wavefront. A chunk whose outputs come near the runaway level runs
// again in the grouped form, which checks for it after every group. Not inlined:
// the plan takes about 20 KB of stack, which the steady path must not carry (a
// frame that large is probed page by page on every call on Windows).
[[gnu::noinline]] void filterPlannedGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers,
                                           int32_t groups) {
    ChunkPlanner planner(level, buffers.cutoff, buffers.resonance, groups);
    ChunkPlan plan;
    for (int32_t first = 0; first < groups; first += plan.groups) {
        if (state.stageCount == 1) {
            const int32_t steadyEnd = filterOneStageSteady(state, buffers, first, groups);
            countSilentGroups(state, buffers.output + 4 * first, steadyEnd - first);
            first = steadyEnd;
            if (first == groups) return;
            planner.plan(state, first, plan);
            filterOneStage(state, buffers.input + 4 * first, buffers.output + 4 * first, plan.groups, plan.runs[0],
                           plan.updates());
            countSilentGroups(state, buffers.output + 4 * first, plan.groups);
            continue;
        }
        const CascadeBuffers from = buffers.from(4 * first);
        const PlannedFields before(state);
        planner.plan(state, first, plan);
        const CascadeChunk chunk{from.input, from.output, plan.groups, plan.runs, plan.runCount,
                                 plan.laidOut ? &plan.laidOutRuns : nullptr};
        const bool inRange = runWavefrontAt(level, state, chunk);
        if (inRange) {
            countSilentGroups(state, from.output, plan.groups);
        } else {
            before.restore(state);
            filterGroupedRange(state, from, 4 * plan.groups);
        }
    }
}

} // namespace

void filterWholeGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t groups) {
    if (state.stageCount > 1 && groups <= kLongestSteadyScanGroups && controlsStay(state, buffers, groups)) {
        filterSteadyGroups(level, state, buffers, groups);
    } else {
        filterPlannedGroups(level, state, buffers, groups);
    }
}
