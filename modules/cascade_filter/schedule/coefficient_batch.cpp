// SPDX-License-Identifier: MIT
#include "coefficient_batch.hpp"

void DesignedUpdates::set(int32_t k, const DesignedUpdate& update) {
    b0[k] = update.b0;
    b1[k] = update.b1;
    b2[k] = update.b2;
    a1[k] = update.a1;
    a2[k] = update.a2;
    outputGain[k] = update.outputGain;
    // Entry 70, for example, is bit 6 of word 1.
    const uint64_t bit = uint64_t{1} << (k % 64);
    // Either value is written, so a reused entry loses its old flag; the word's other 63 bits are
    // kept and must already be defined.
    takesGain[k / 64] = update.takesGain ? takesGain[k / 64] | bit : takesGain[k / 64] & ~bit;
    takesBiquad[k / 64] = update.takesBiquad ? takesBiquad[k / 64] | bit : takesBiquad[k / 64] & ~bit;
}

void designUpdates(SimdLevel level, const CascadeState& state, ControlSamples controls, int32_t count,
                   DesignedUpdates& out) {
    switch (level) {
    case SimdLevel::Avx512: designUpdatesAvx512(state, controls, count, out); return;
    case SimdLevel::Avx2: designUpdatesAvx2(state, controls, count, out); return;
    // Leaves the switch rather than returning, so any level not matched above also ends in the
    // SSE2 form.
    case SimdLevel::Sse2: break;
    }
    designUpdatesSse2(state, controls, count, out);
}
