// SPDX-License-Identifier: MIT
// The grouped form of the cascade loop and the pieces the fast loops share with it.
#pragma once

#include "cascade_buffers.hpp"
#include "cascade_state.hpp"

#include <cstdint>
#include <limits>

// For a group of four starting at phase p, the offset of the sample whose phase is 0.
constexpr int32_t kControlCheckOffset[4] = {0, 3, 2, 1};

// As filterRange, one group of four after another with the memories in the state.
void filterGroupedRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count);

// One sample through every active stage, as the calls' last few samples go.
float filterSample(CascadeState& state, float input);

// A zero output adds one to silentSamples (saturating), any other clears it. Inline:
// the register loops call it after every group.
inline void countSilence(CascadeState& state, float written) {
    if (written != 0.0f) {
        state.silentSamples = 0;
    } else if (state.silentSamples < std::numeric_limits<int32_t>::max()) {
        ++state.silentSamples;
    }
}

// Clears the active stages when the sum of their latest outputs has run away.
void clearRunawayMemories(CascadeState& state);
