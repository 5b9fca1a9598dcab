// SPDX-License-Identifier: MIT
// narrowOutput for the four outputs of a group at once, for the wavefront's pending
// outputs. Internal linkage: the files compiled for other instruction sets include
// it too.
#pragma once

#include "modules/cascade_filter/cascade_arithmetic.hpp"

#include <emmintrin.h>

#include <cstdint>
#include <limits>

// narrowOutput(value * gain) for four values, two per vector, first to last.
static inline void narrowFour(__m128d first, __m128d second, double gain, float* out) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    const __m128d scale = _mm_set1_pd(gain);
    const __m128d upper = _mm_set1_pd(kLargest), lower = _mm_set1_pd(-kLargest);
    const __m128d low = _mm_max_pd(lower, _mm_min_pd(upper, _mm_mul_pd(first, scale)));
    const __m128d high = _mm_max_pd(lower, _mm_min_pd(upper, _mm_mul_pd(second, scale)));
    const __m128 narrowed = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(narrowed), _mm_set1_epi32(kFloatExponentBits));
    const __m128 zeroOrSubnormal = _mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()));
    _mm_storeu_ps(out, _mm_andnot_ps(zeroOrSubnormal, narrowed));
}

// narrowOutput(values[k * stride] * gain) for the four outputs of a group.
static inline void narrowGroup(const double* values, int32_t stride, double gain, float* out) {
    narrowFour(_mm_loadh_pd(_mm_load_sd(values), values + stride),
               _mm_loadh_pd(_mm_load_sd(values + 2 * stride), values + 3 * stride), gain, out);
}
