// SPDX-License-Identifier: MIT
#include "chunk_planner.hpp"

#include "coefficient_batch.hpp"
#include "control_checks.hpp"

#include "modules/cascade_filter/float_control.hpp"

#include <bit>

namespace {

// The last of entries 0..count-1 whose flags are set in both `a` and `b`, or -1.
int32_t lastEntryOf(const uint64_t* a, const uint64_t* b, int32_t count) {
    for (int32_t w = (count - 1) / 64; w >= 0; --w) {
        const int32_t past = count - 64 * w; // entries of this word that count
        const uint64_t valid = past >= 64 ? ~uint64_t{0} : (uint64_t{1} << past) - 1;
        const uint64_t both = a[w] & b[w] & valid;
        if (both != 0) return 64 * w + 63 - std::countl_zero(both);
    }
    return -1;
}

// `before` with designed updates 0..count-1 applied in turn: the gain of the last
// one that takes a gain, the coefficients of the last one that takes them too.
CoefficientRun afterAll(CoefficientRun before, const DesignedUpdates& designed, int32_t count) {
    const int32_t gain = lastEntryOf(designed.takesGain, designed.takesGain, count);
    if (gain >= 0) before.outputGain = designed.outputGain[gain];
    const int32_t biquad = lastEntryOf(designed.takesGain, designed.takesBiquad, count);
    if (biquad >= 0) {
        before.b0 = designed.b0[biquad];
        before.b1 = designed.b1[biquad];
        before.b2 = designed.b2[biquad];
        before.a1 = designed.a1[biquad];
        before.a2 = designed.a2[biquad];
    }
    return before;
}

} // namespace

ChunkPlanner::ChunkPlanner(SimdLevel simdLevel, const float* cutoffs, const float* resonances, int32_t groupCount)
    : level(simdLevel), cutoff(cutoffs), resonance(resonances), groups(groupCount) {}

void ChunkPlanner::plan(CascadeState& state, int32_t first, ChunkPlan& plan) {
    ChunkChecks& checks = plan.checks;
    checkControls(state, {cutoff + 4 * first, resonance + 4 * first, groups - first}, checks);
    // The caller's state is read only where it matters, before the call's first
    // update and after the chunk's first group: where it differs from the saved one,
    // the chunk ends before that update.
    if (!updated && checks.updates > 0 && checks.updateGroups[0] > 0 && readMxcsr() != savedMxcsr) {
        checks.groups = checks.updateGroups[0];
        checks.updates = 0;
    }
    const int32_t count = checks.groups, updates = checks.updates;
    const int32_t* const updateGroups = checks.updateGroups;
    if (count > 0) state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    updated = updated || updates > 0;
    plan.groups = count;
    plan.runCount = 1;
    plan.runs[0] = runFrom(state, 0);
    plan.laidOut = false;
    if (updates == 0) return;

    static_assert(kChunkGroups <= DesignedUpdates::kCapacity);
    DesignedUpdates& designed = plan.designed;
    enterTruncatingMode();
    designUpdates(level, state, {checks.cutoffs, checks.resonances}, updates, designed);
    leaveTruncatingMode();
    state.lastCutoff = checks.cutoffs[updates - 1];
    state.lastResonance = checks.resonances[updates - 1];
    if (state.stageCount == 1) {
        takeRun(state, afterAll(plan.runs[0], designed, updates));
        return;
    }
    if (updates > 1 || updateGroups[0] > 0) {
        plan.laidOut = true;
        plan.runCount = 0;
        // The layout is the same for every width; AVX-512 lays it out with AVX2.
        const auto layOut = level >= SimdLevel::Avx2 ? layOutAvx2 : layOutSse2;
        takeRun(state, layOut(plan.laidOutRuns, runFrom(state, 0), plan.updates(), count));
        return;
    }
    // A single update, at the first group: the chunk is one run.
    applyUpdate(plan.runs[0], designed.entry(0));
    takeRun(state, plan.runs[0]);
}
