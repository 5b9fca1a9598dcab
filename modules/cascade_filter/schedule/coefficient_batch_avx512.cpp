// SPDX-License-Identifier: MIT
// The batched coefficient design on AVX-512F, eight updates per vector, for
// processors and systems that have it. This file alone of the batch is compiled with
// -mavx512f; everything it defines has internal linkage, so no AVX-512 copy of a
// shared inline function can stand in for another level's.
#include "coefficient_batch_passes.hpp"
#include "simd_avx512.hpp"

void designUpdatesAvx512(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out) {
    designUpdatesIn<TwoVectors<Avx512Ops>>(state, controls, count, out);
}
