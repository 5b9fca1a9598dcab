// The sample loops of the module in their plain forms: built with the module's own
// class, tables, design and grouped loop into korvane_plain, the library the fast
// korvane must match at the boundary, host requests included.
#include "plain_silence_scan.hpp"

#include "cascade_grouped.hpp"
#include "cascade_process.hpp"

#include <limits>

void filterRange(CascadeState& state, int32_t start, int32_t count) { filterGroupedRange(state, start, count); }

int32_t skipSilentInput(CascadeState& state, int32_t start, int32_t count) {
    return plainSkipSilentInput(state, start, count);
}

void clearStageMemories(CascadeState& state, int count) {
    for (int i = 0; i < count; ++i) {
        state.x1[i] = 0.0;
        state.x2[i] = 0.0;
        state.y1[i] = 0.0;
        state.y2[i] = 0.0;
    }
}

bool countDownTail(CascadeState& state, int32_t start, int32_t count) {
    float* output = state.pinOutput + start;
    for (int32_t n = 0; n < count; ++n) output[n] = 0.0f;
    const int32_t floor = std::numeric_limits<int32_t>::min();
    const int32_t used = count > 0 ? count : 0;
    state.tailSamples = state.tailSamples < floor + used ? floor : state.tailSamples - used;
    return state.tailSamples <= 0;
}
