// SPDX-License-Identifier: MIT
// The silence scan of the waiting state, eight samples at a time.
#include "modules/cascade_filter/cascade_process.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>

int32_t skipSilentInput(CascadeState& state, const float* input, float* output, int32_t count) {
    // Eight samples at a time while all of them are zeros of either sign, then one by one.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps();
    int32_t n = 0;
    for (; count - n >= 8; n += 8) {
        const __m128 any = _mm_or_ps(_mm_loadu_ps(input + n), _mm_loadu_ps(input + n + 4));
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_and_ps(any, magnitude), zero)) != 0) break;
        _mm_storeu_ps(output + n, zero);
        _mm_storeu_ps(output + n + 4, zero);
    }
    for (; n < count && input[n] == 0.0f; ++n) output[n] = 0.0f;
    const int64_t silent = int64_t{state.silentSamples} + n;
    state.silentSamples = static_cast<int32_t>(std::min<int64_t>(silent, std::numeric_limits<int32_t>::max()));
    return n;
}
