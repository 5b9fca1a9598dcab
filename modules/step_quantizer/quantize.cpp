// SPDX-License-Identifier: MIT
#include "quantize.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace {

bool isPositiveZero(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == 0;
}

constexpr float kInt32Limit = 2147483648.0f; // 2^31

} // namespace

float quantizeToStep(float input, float stepSize, float enabled) {
    if (isPositiveZero(enabled) || isPositiveZero(stepSize)) return input;

    // The single-precision quotient decides a tie (0.15 / 0.1 is exactly 1.5 in float).
    const float quotient = input / stepSize;
    // No grid point can be named for an infinite or NaN quotient, nor for an infinite
    // step (0 steps of it would give NaN): keep the input rather than the conversion's
    // integer-indefinite value times the step.
    if (!std::isfinite(quotient) || !std::isfinite(stepSize)) return input;

    double steps;
    if (quotient >= -kInt32Limit && quotient < kInt32Limit) {
        // cvtss2si converts in the unit's current rounding mode.
        steps = static_cast<double>(_mm_cvtss_si32(_mm_set_ss(quotient)));
    } else {
        steps = static_cast<double>(quotient); // beyond 2^24 every float is already whole
    }
    return static_cast<float>(steps * static_cast<double>(stepSize));
}
