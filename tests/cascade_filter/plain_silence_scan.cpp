// SPDX-License-Identifier: MIT
// Skipping silence one sample at a time: the reference for the module's scan.
#include "plain_silence_scan.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"

int32_t plainSkipSilentInput(CascadeState& state, const float* input, float* output, int32_t count) {
    int32_t n = 0;
    for (; n < count && input[n] == 0.0f; ++n) {
        output[n] = 0.0f;
        countSilence(state, 0.0f);
    }
    return n;
}
