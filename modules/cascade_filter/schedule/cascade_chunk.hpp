// SPDX-License-Identifier: MIT
// A run of whole groups of four samples whose coefficients the control checks have
// fixed in advance, as the group loop hands it to the stage kernels.
#pragma once

#include "coefficient_batch.hpp"
#include "coefficient_run.hpp"

#include "modules/cascade_filter/cascade_state.hpp"

#include <cstdint>

// Longer chunks drain and refill the wavefront less often while the coefficients
// change; a chunk's plan and laid-out coefficients take about 200 bytes of stack
// per group. With the cutoff moving at eight stages (AVX2, block 1024), 64 groups
// ran 5 % slower than 128 and 256 no faster.
constexpr int32_t kChunkGroups = 128;

enum Coefficient { B0, B1, B2, A1, A2, kCoefficients };

// A chunk's coefficients as the wavefront reads them when they change within it:
// lane i at step t takes those of group (t - 2i) / 4 = (t / 2 - i) / 2 (rounded
// down). Laid out in descending group order and doubled, the lanes of every pair of
// steps read one contiguous stretch: group g sits at kLaidOutBase - 2g - 2 and
// kLaidOutBase - 2g - 1, and vector v of step t starts at kLaidOutBase - 1 - t / 2 +
// v * lanes. Past either end sit the chunk's first and last groups, for lanes that
// are not working at that step.
constexpr int32_t kLaidOutBase = 2 * kChunkGroups + kMaxStages;
// Rows of whole cache lines; four groups from a multiple of four start 32 bytes in.
static_assert((kLaidOutBase + kMaxStages) % 8 == 0 && kLaidOutBase % 4 == 0);

// Aligned, with rows a whole number of cache lines long, so that the layout's
// stores of four groups from a multiple of four never straddle a line.
struct alignas(64) LaidOutCoefficients {
    double values[kCoefficients][kLaidOutBase + kMaxStages];
    double outputGain[kChunkGroups];
};

struct CascadeChunk {
    const float* input;                 // 4 * groups samples
    float* output;                      // 4 * groups samples
    int32_t groups;                     // 1..kChunkGroups, or more in a single run
    const CoefficientRun* runs;         // the chunk's one run, from group 0
    int32_t runCount;                   // 1, or 0 where laidOut serves instead
    const LaidOutCoefficients* laidOut; // coefficients that change within the chunk, or null
};

// Runs stages 0..stageCount-1 (2 to 8 of them) over the chunk and writes its output,
// with the laid-out coefficients where given, else runs[0] throughout,
// keeping the stage memories in state. Stage i works 2i samples behind stage 0, so
// that every stage advances at every step, each in its own SIMD lane. False when a
// stage output came within a factor of ten of the runaway level, or was NaN: the
// chunk then has to run in the grouped form, which checks after every group, and
// the memories in state are left as they were.
bool runWavefrontSse2(CascadeState& state, const CascadeChunk& chunk);
bool runWavefrontAvx2(CascadeState& state, const CascadeChunk& chunk);
bool runWavefrontAvx512(CascadeState& state, const CascadeChunk& chunk);

// A chunk's designed updates: update k begins at group groups[k] (ascending).
struct PlannedUpdates {
    const DesignedUpdates& designed;
    const int32_t* groups;
    int32_t count;
};

// Lays out groups [0, groups) from `before`, the coefficients in force before the
// chunk, applying each update where its group begins; returns the last group's
// coefficients.
CoefficientRun layOutSse2(LaidOutCoefficients& into, CoefficientRun before, const PlannedUpdates& updates,
                          int32_t groups);
CoefficientRun layOutAvx2(LaidOutCoefficients& into, CoefficientRun before, const PlannedUpdates& updates,
                          int32_t groups);
