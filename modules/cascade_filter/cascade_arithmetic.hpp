// The per-sample arithmetic every form of the cascade loop shares. Internal linkage
// throughout: the SIMD kernels compile these for their own instruction sets.
#pragma once

#include <cstdint>
#include <cstring>

// Added to every stage output: a decaying signal settles near 1e-150 instead of
// sinking into subnormal doubles, which are slow on every target.
constexpr double kRecursionGuard = 1e-150;

constexpr uint32_t kFloatExponentBits = 0x7F800000;

// Zeros and subnormals of either sign leave as +0.0.
static inline float narrowOutput(double value) {
    const float narrowed = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &narrowed, sizeof bits);
    return (bits & kFloatExponentBits) == 0 ? 0.0f : narrowed;
}
