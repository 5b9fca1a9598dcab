// SPDX-License-Identifier: MIT
// The per-sample arithmetic every form of the cascade loop shares. Internal linkage
// throughout: the SIMD kernels compile these for their own instruction sets.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

// Added to every stage output: a decaying signal settles near 1e-150 instead of
// sinking into subnormal doubles, which are slow on every target.
constexpr double kRecursionGuard = 1e-150;

constexpr uint32_t kFloatExponentBits = 0x7F800000;

// Far above any float output, far below the double range. A NaN or infinite input
// would stay in the recursion for good and keep every later output NaN, and a
// control jumping between extremes every few samples can pump a time-varying
// cascade until it overflows; past this level the stages start again from silence.
constexpr double kRunawayLevel = 1e100;

// Zeros and subnormals of either sign leave as +0.0, and a value beyond the float
// range as the largest float of its sign: a finite input never gives an infinite
// output, which would turn every module downstream to NaN.
// The bounds are minsd and maxsd with the value second, so that a NaN passes through
// as it would past two comparisons.
static inline float narrowOutput(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    const __m128d bounded =
        _mm_max_sd(_mm_set_sd(-kLargest), _mm_min_sd(_mm_set_sd(kLargest), _mm_set_sd(value)));
    const float narrowed = static_cast<float>(_mm_cvtsd_f64(bounded));
    uint32_t bits;
    std::memcpy(&bits, &narrowed, sizeof bits);
    return (bits & kFloatExponentBits) == 0 ? 0.0f : narrowed;
}
