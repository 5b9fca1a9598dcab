// SPDX-License-Identifier: MIT
// The sample loops of the module in their plain forms: built with the module's own
// class, tables, design, grouped loop and tail loop into korvane_plain, the library the fast
// korvane must match at the boundary, host requests included.
#include "plain_silence_scan.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_process.hpp"

void filterRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    filterGroupedRange(state, buffers, count);
}

int32_t skipSilentInput(CascadeState& state, const float* input, float* output, int32_t count) {
    return plainSkipSilentInput(state, input, output, count);
}
