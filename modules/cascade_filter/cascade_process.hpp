// SPDX-License-Identifier: MIT
// The sample loops of the three process functions, over plain state. The module
// class decides which one runs and tells the host; these only compute.
#pragma once

#include "cascade_buffers.hpp"
#include "cascade_state.hpp"
#include "simd_level.hpp"

#include <cstdint>

// Filters count samples of the buffers through the active stages: groups of four,
// then one at a time, with a control check whenever the control phase is 0. Counts
// silent output in silentSamples.
void filterRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count);

// filterRange with the kernels of the given level; filterRange takes state.simdLevel.
void filterRangeAt(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t count);

// Writes +0.0 and counts silence while the input is exactly 0.0; returns how many
// samples that was (count when all of them were silent).
int32_t skipSilentInput(CascadeState& state, const float* input, float* output, int32_t count);

// Writes +0.0 to count samples and counts tailSamples down; true once it is used up.
bool countDownTail(CascadeState& state, float* output, int32_t count);
