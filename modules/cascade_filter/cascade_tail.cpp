// SPDX-License-Identifier: MIT
// The tail loop: silence out while the countdown to the sleep request runs.
#include "cascade_process.hpp"

#include <limits>

bool countDownTail(CascadeState& state, float* output, int32_t count) {
    for (int32_t n = 0; n < count; ++n) output[n] = 0.0f;
    const int32_t floor = std::numeric_limits<int32_t>::min();
    const int32_t used = count > 0 ? count : 0;
    state.tailSamples = state.tailSamples < floor + used ? floor : state.tailSamples - used;
    return state.tailSamples <= 0;
}
