// SPDX-License-Identifier: MIT
// The sample buffers of one call into the filter: whoever owns them (the host's
// pins, a test, a benchmark) hands them in, and the filter keeps no address.
#pragma once

#include <cstdint>

struct CascadeBuffers {
    const float* input;
    const float* cutoff;    // hertz / 10, or pitch volts
    const float* resonance; // Q / 10, or resonance volts
    float* output;

    // The same buffers from sample n on.
    [[nodiscard]] CascadeBuffers from(int32_t n) const { return {input + n, cutoff + n, resonance + n, output + n}; }
};
