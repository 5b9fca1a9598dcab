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

// narrowOutput(values[k * stride] * gain) for the four outputs of a group, two at a time.
static inline void narrowGroup(const double* values, int32_t stride, double gain, float* out) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    const __m128d scale = _mm_set1_pd(gain);
    const __m128d upper = _mm_set1_pd(kLargest), lower = _mm_set1_pd(-kLargest);
    const __m128d first = _mm_loadh_pd(_mm_load_sd(values), values + stride);
    const __m128d second = _mm_loadh_pd(_mm_load_sd(values + 2 * stride), values + 3 * stride);
    const __m128d low = _mm_max_pd(lower, _mm_min_pd(upper, _mm_mul_pd(first, scale)));
    const __m128d high = _mm_max_pd(lower, _mm_min_pd(upper, _mm_mul_pd(second, scale)));
    const __m128 narrowed = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(narrowed), _mm_set1_epi32(kFloatExponentBits));
    const __m128 zeroOrSubnormal = _mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()));
    _mm_storeu_ps(out, _mm_andnot_ps(zeroOrSubnormal, narrowed));
}
