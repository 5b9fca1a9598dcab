// SPDX-License-Identifier: MIT
// The batched coefficient design on SSE2, two updates per vector: the form every
// x86 target runs.
#include "coefficient_batch_passes.hpp"
#include "simd_sse2.hpp"

void designUpdatesSse2(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out) {
    designUpdatesIn<TwoVectors<Sse2Ops>>(state, controls, count, out);
}
