// SPDX-License-Identifier: MIT
#include "whole_groups.hpp"

#include "cascade_grouped.hpp"
#include "chunk_planner.hpp"
#include "one_stage_loop.hpp"

namespace {

bool runWavefrontAt(SimdLevel level, CascadeState& state, const CascadeChunk& chunk) {
    switch (level) {
    case SimdLevel::Avx512: return runWavefrontAvx512(state, chunk);
    case SimdLevel::Avx2: return runWavefrontAvx2(state, chunk);
    case SimdLevel::Sse2: break;
    }
    return runWavefrontSse2(state, chunk);
}

} // namespace

// A chunk at a time: first the control checks of the chunk, then the stages over
// all of it. One stage runs its steady stretches with the checks inline and plans a
// chunk from each check that finds new controls; two stages and more run every
// chunk in the wavefront. A chunk whose outputs come near the runaway level runs
// again in the grouped form, which checks for it after every group.
void filterWholeGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t groups) {
    ChunkPlanner planner(level, buffers.cutoff, buffers.resonance, groups);
    ChunkPlan plan;
    for (int32_t first = 0; first < groups; first += plan.groups) {
        if (state.stageCount == 1) {
            first = filterOneStageSteady(state, buffers, first, groups);
            if (first == groups) return;
            planner.plan(state, first, plan);
            filterOneStage(state, {buffers.input + 4 * first, buffers.output + 4 * first, plan.groups, plan.runs,
                                   plan.runCount, nullptr});
            continue;
        }
        const CascadeBuffers from = buffers.from(4 * first);
        const CascadeState before = state;
        planner.plan(state, first, plan);
        const CascadeChunk chunk{from.input, from.output, plan.groups, plan.runs, plan.runCount,
                                 plan.laidOut ? &plan.laidOutRuns : nullptr};
        const bool inRange = runWavefrontAt(level, state, chunk);
        if (inRange) {
            for (int32_t g = 0; g < plan.groups; ++g) countSilence(state, from.output[4 * g + 3]);
        } else {
            state = before;
            filterGroupedRange(state, from, 4 * plan.groups);
        }
    }
}
