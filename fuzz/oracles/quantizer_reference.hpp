// SPDX-License-Identifier: MIT
// The step quantizer as its description reads, written apart from the module so
// that the two can be compared: when enabled and the step is not +0.0, the input
// moved to the nearest whole multiple of the step (halves to even); otherwise the
// input. A quotient that names no grid point (infinite or NaN) passes the input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

inline float referenceQuantize(float input, float stepSize, float enabled) {
    const bool off = std::bit_cast<uint32_t>(enabled) == 0 || std::bit_cast<uint32_t>(stepSize) == 0;
    if (off) return input;
    const float quotient = input / stepSize; // rounded to float first: it can decide a tie
    if (!std::isfinite(quotient) || !std::isfinite(stepSize)) return input;
    const double nearest = std::nearbyint(static_cast<double>(quotient));
    // A whole count of steps: through an integer where one holds it, so that zero steps
    // are +0 and the product takes the step's sign.
    const double steps = std::fabs(nearest) < 2147483648.0 ? static_cast<double>(static_cast<int64_t>(nearest)) : nearest;
    return static_cast<float>(steps * static_cast<double>(stepSize));
}

// Equal as the host sees a value: the same bits, or both NaN.
inline bool sameValue(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}
