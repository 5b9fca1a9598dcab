// SPDX-License-Identifier: MIT
// The batched coefficient design on AVX2, four updates per vector, for processors
// that have it. This file alone of the batch is compiled with -mavx2; everything it
// defines has internal linkage, so no AVX2 copy of a shared inline function can
// stand in for the SSE2 one.
#include "coefficient_batch_passes.hpp"
#include "simd_avx2.hpp"

void designUpdatesAvx2(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out) {
    designUpdatesIn<TwoVectors<Avx2Ops>>(state, controls, count, out);
}
