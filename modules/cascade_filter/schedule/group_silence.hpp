// SPDX-License-Identifier: MIT
// The silence count of a run of whole groups, taken after the run: the grouped form
// counts the last output of every group in turn.
#pragma once

#include "modules/cascade_filter/cascade_state.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

// countSilence for the last output of every group in turn: from the last group that
// sounded on, or on top of the count so far where none did.
inline void countSilentGroups(CascadeState& state, const float* output, int32_t groups) {
    int32_t sounding = groups;
    while (sounding > 0 && output[4 * sounding - 1] == 0.0f) --sounding;
    const int64_t silent = (sounding > 0 ? 0 : int64_t{state.silentSamples}) + (groups - sounding);
    state.silentSamples = static_cast<int32_t>(std::min<int64_t>(silent, std::numeric_limits<int32_t>::max()));
}
