// SPDX-License-Identifier: MIT
// The control checks of a chunk, made before any of its samples.
#pragma once

#include "cascade_chunk.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_state.hpp"

#include <cstdint>

// The groups a chunk may take, from its first on.
struct ControlWindow {
    const float* cutoff;
    const float* resonance;
    int32_t available;
};

// How many groups the chunk takes, and which of them find new controls, with those
// controls.
struct ChunkChecks {
    int32_t groups = 0;
    int32_t updates = 0;
    float cutoffs[kChunkGroups], resonances[kChunkGroups];
    int32_t updateGroups[kChunkGroups];
};

// Checks the controls of the window's groups as the grouped form does one group at
// a time. A chunk takes at most kChunkGroups groups while the coefficients change,
// or goes on to the first change in one run.
void checkControls(const CascadeState& state, const ControlWindow& window, ChunkChecks& checks);
