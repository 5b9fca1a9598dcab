// A run of whole groups of four samples whose coefficients the control checks have
// fixed in advance, as the group loop hands it to the stage kernels.
#pragma once

#include "cascade_state.hpp"

#include <cstdint>

// Longer chunks drain and refill the wavefront less often while the coefficients
// change; a chunk's plan and laid-out coefficients take about 200 bytes of stack
// per group.
constexpr int32_t kChunkGroups = 128;

// The coefficients and gain in force from one group of the chunk on, until the
// next run begins.
struct CoefficientRun {
    int32_t firstGroup;
    double b0, b1, b2, a1, a2, outputGain;
};

struct CascadeChunk {
    const float* input;         // 4 * groups samples
    float* output;              // 4 * groups samples
    int32_t groups;             // 1..kChunkGroups, or more in a single run
    const CoefficientRun* runs; // in group order, the first one from group 0
    int32_t runCount;           // 1..groups
};

// Runs stages 0..stageCount-1 (2 to 8 of them) over the chunk and writes its output,
// keeping the stage memories in state. Stage i works 2i samples behind stage 0, so
// that every stage advances at every step, each in its own SIMD lane. False when a
// stage output came within a factor of ten of the runaway level, or was NaN: the
// chunk then has to run in the grouped form, which checks after every group.
bool runWavefrontSse2(CascadeState& state, const CascadeChunk& chunk);
bool runWavefrontAvx2(CascadeState& state, const CascadeChunk& chunk);
