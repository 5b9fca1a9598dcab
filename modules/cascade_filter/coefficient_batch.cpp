// Compiled with -frounding-math: the updates run under rounding toward zero.
#include "coefficient_batch.hpp"

void designUpdates(SimdLevel, const CascadeState& state, const float* cutoffs, const float* resonances,
                   int32_t count, DesignedUpdate* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = designUpdate(state, cutoffs[k], resonances[k]);
}
