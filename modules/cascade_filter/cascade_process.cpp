// SPDX-License-Identifier: MIT
#include "cascade_process.hpp"

#include "cascade_grouped.hpp"
#include "coefficient_design.hpp"

#include "schedule/whole_groups.hpp"

void filterRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    filterRangeAt(state.simdLevel, state, buffers, count);
}

// Whole groups on the fast loops, then the last few samples one at a time, with a
// control check whenever the control phase is 0. Whole groups leave the memories
// below the runaway level, as the grouped form's check after every group does:
// only the last few samples need the check again.
void filterRangeAt(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    const int32_t groups = count / 4;
    if (groups > 0) filterWholeGroups(level, state, buffers, groups);
    for (int32_t n = 4 * groups; n < count; ++n) {
        if (state.controlPhase == 0 &&
            (buffers.cutoff[n] != state.lastCutoff || buffers.resonance[n] != state.lastResonance)) {
            updateCoefficients(state, buffers.cutoff[n], buffers.resonance[n]);
        }
        buffers.output[n] = filterSample(state, buffers.input[n]);
        countSilence(state, buffers.output[n]);
        state.controlPhase = (state.controlPhase + 1) & state.controlMask;
    }
    if (4 * groups < count) clearRunawayMemories(state);
}
