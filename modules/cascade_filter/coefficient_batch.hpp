// The coefficient updates of a run of control checks, designed together before any
// of them is applied, so that the loops can design a chunk's updates in one go.
#pragma once

#include "coefficient_design.hpp"
#include "simd_level.hpp"

#include <cstdint>

// out[k] = designUpdate(state, cutoffs[k], resonances[k]) for k < count, bit for bit,
// under the caller's floating-point state, which is the truncating mode.
void designUpdates(SimdLevel level, const CascadeState& state, const float* cutoffs, const float* resonances,
                   int32_t count, DesignedUpdate* out);

// The forms designUpdates chooses between, for the processors that have them.
void designUpdatesSse2(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                       DesignedUpdate* out);
void designUpdatesAvx2(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                       DesignedUpdate* out);
