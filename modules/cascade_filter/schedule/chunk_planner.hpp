// SPDX-License-Identifier: MIT
// Planning a chunk of whole groups: its control checks, made before any of its
// samples, and what they make of its coefficients.
#pragma once

#include "cascade_chunk.hpp"
#include "coefficient_batch.hpp"
#include "control_checks.hpp"

#include "modules/cascade_filter/cascade_state.hpp"
#include "modules/cascade_filter/simd_level.hpp"

#include <cstdint>

// A chunk's checks and the coefficients they make. One stage takes the run before
// the chunk and applies the updates as it goes; the wavefront takes a chunk of a
// single run as that run, and one over more runs laid out.
struct ChunkPlan {
    int32_t groups = 0;
    int32_t runCount = 0; // 1, or 0 where laidOut serves instead
    CoefficientRun runs[1];
    bool laidOut = false;
    ChunkChecks checks;
    DesignedUpdates designed; // entries 0..checks.updates-1
    LaidOutCoefficients laidOutRuns;

    [[nodiscard]] PlannedUpdates updates() const { return {designed, checks.updateGroups, checks.updates}; }
};

// Plans the chunks of one call, one after another. A group's arithmetic runs under
// the floating-point state its control check leaves, as it would one group at a
// time: the caller's until the first update of the call, the one saved at open
// after it; a chunk therefore never spans that first update where the two differ.
class ChunkPlanner {
public:
    // The call's control samples, from its first whole group, and how many groups it has.
    ChunkPlanner(SimdLevel simdLevel, const float* cutoffs, const float* resonances, int32_t groupCount);

    // Checks the controls of the chunk from group `first` on and applies their
    // updates to state. The updates of a chunk are designed together in one stay in
    // the truncating mode.
    void plan(CascadeState& state, int32_t first, ChunkPlan& plan);

private:
    SimdLevel level;
    const float* cutoff;
    const float* resonance;
    int32_t groups;
    bool updated = false; // whether a chunk of the call has taken an update
};
