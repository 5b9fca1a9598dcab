// SPDX-License-Identifier: MIT
#include "cascade_state.hpp"

// Coefficients and counters stay untouched; count must not exceed kMaxStages, zero clears nothing.
void clearStageMemories(CascadeState& state, int count) {
    for (int i = 0; i < count; ++i) {
        state.x1[i] = 0.0;
        state.x2[i] = 0.0;
        state.y1[i] = 0.0;
        state.y2[i] = 0.0;
    }
}
