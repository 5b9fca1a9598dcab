// SPDX-License-Identifier: MIT
// The coefficient updates of a run of control checks, designed together before any
// of them is applied, so that the loops can design a chunk's updates in one go.
#pragma once

#include "modules/cascade_filter/coefficient_design.hpp"
#include "modules/cascade_filter/simd_level.hpp"

#include <cstdint>

// Designed updates, each field in an array of its own: a vector of updates stores
// a field with one store, and the loops read a field of neighbouring updates
// without gathering it from records. The readers are always inlined: the AVX2 files
// use them too, and an out-of-line AVX2 copy could stand in for everyone's.
struct DesignedUpdates {
    static constexpr int32_t kCapacity = 128; // whole words of flags, whole vectors of every width
    double b0[kCapacity], b1[kCapacity], b2[kCapacity], a1[kCapacity], a2[kCapacity];
    double outputGain[kCapacity];
    uint64_t takesGain[kCapacity / 64];   // bit k % 64 of word k / 64: entry k
    uint64_t takesBiquad[kCapacity / 64];

    [[gnu::always_inline]] bool takesGainAt(int32_t k) const { return (takesGain[k / 64] >> (k % 64) & 1) != 0; }
    [[gnu::always_inline]] bool takesBiquadAt(int32_t k) const { return (takesBiquad[k / 64] >> (k % 64) & 1) != 0; }
    // Whether entries k..k+3 all take gain and coefficients; they may straddle two
    // words of flags.
    [[gnu::always_inline]] bool fourTakeAll(int32_t k) const {
        const uint32_t word = static_cast<uint32_t>(k) / 64, bit = static_cast<uint32_t>(k) % 64;
        uint64_t both = (takesGain[word] & takesBiquad[word]) >> bit;
        if (bit > 60) both |= (takesGain[word + 1] & takesBiquad[word + 1]) << (64 - bit);
        return (both & 0xF) == 0xF;
    }
    [[gnu::always_inline]] DesignedUpdate entry(int32_t k) const {
        return {b0[k], b1[k], b2[k], a1[k], a2[k], outputGain[k], takesGainAt(k), takesBiquadAt(k)};
    }
    void set(int32_t k, const DesignedUpdate& update);
};

// The control samples of a run of updates: entry k from cutoffs[k] and resonances[k].
struct ControlSamples {
    const float* cutoffs;
    const float* resonances;
};

// Entry k of out becomes designUpdate(state, cutoffs[k], resonances[k]) for
// k < count <= kCapacity, bit for bit, under the caller's floating-point state,
// which is the truncating mode. Entries from count on are left undefined.
void designUpdates(SimdLevel level, const CascadeState& state, ControlSamples controls, int32_t count,
                   DesignedUpdates& out);

// The forms designUpdates chooses between, for the processors that have them.
void designUpdatesSse2(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out);
void designUpdatesAvx2(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out);
void designUpdatesAvx512(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out);
