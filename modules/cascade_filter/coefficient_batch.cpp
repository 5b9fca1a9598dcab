/*
 * Chooses the SIMD kernel once per batch, not once per update.
 */
#include "coefficient_batch.hpp"

void designUpdates(SimdLevel level, const CascadeState& state, const float* cutoffs, const float* resonances,
                   int32_t count, DesignedUpdate* out) {
    if (level == SimdLevel::Avx2) {
        designUpdatesAvx2(state, cutoffs, resonances, count, out);
    } else {
        // Every level other than Avx2 lands on SSE2.
        designUpdatesSse2(state, cutoffs, resonances, count, out);
    }
}
