// SPDX-License-Identifier: MIT
#include "chunk_planner.hpp"

#include "coefficient_batch.hpp"
#include "control_checks.hpp"
#include "float_control.hpp"

ChunkPlanner::ChunkPlanner(SimdLevel simdLevel, const float* cutoffs, const float* resonances, int32_t groupCount)
    : level(simdLevel), cutoff(cutoffs), resonance(resonances), groups(groupCount), callerMxcsr(readMxcsr()) {}

void ChunkPlanner::plan(CascadeState& state, int32_t first, ChunkPlan& plan) {
    ChunkChecks checks;
    const bool firstUpdateEndsChunk = !updated && callerMxcsr != savedMxcsr;
    checkControls(state, {cutoff + 4 * first, resonance + 4 * first, groups - first, firstUpdateEndsChunk}, checks);
    const int32_t count = checks.groups, updates = checks.updates;
    const int32_t* const updateGroups = checks.updateGroups;
    if (count > 0) state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    updated = updated || updates > 0;
    plan.groups = count;
    plan.runCount = 0;
    plan.laidOut = false;
    if (updates == 0 || updateGroups[0] > 0) plan.runs[plan.runCount++] = runFrom(state, 0);
    if (updates == 0) return;

    static_assert(kChunkGroups <= DesignedUpdates::kCapacity);
    DesignedUpdates designed;
    enterTruncatingMode();
    designUpdates(level, state, {checks.cutoffs, checks.resonances}, updates, designed);
    leaveTruncatingMode();
    state.lastCutoff = checks.cutoffs[updates - 1];
    state.lastResonance = checks.resonances[updates - 1];
    const PlannedUpdates planned{designed, updateGroups, updates};
    if (state.stageCount > 1 && plan.runCount + updates > 1) {
        plan.laidOut = true;
        // The layout is the same for every width; AVX-512 lays it out with AVX2.
        const auto layOut = level >= SimdLevel::Avx2 ? layOutAvx2 : layOutSse2;
        takeRun(state, layOut(plan.laidOutRuns, runFrom(state, 0), planned, count));
        return;
    }
    // A copy whose address nothing takes, so that it stays in registers.
    CoefficientRun current = runFrom(state, 0);
    for (int32_t k = 0; k < updates; ++k) {
        applyUpdate(current, designed.entry(k));
        current.firstGroup = updateGroups[k];
        plan.runs[plan.runCount++] = current;
    }
    takeRun(state, current);
}
