// SPDX-License-Identifier: MIT
// Judgements on what a module wrote into host buffers, shared by the validator and
// the fuzzer. Each oracle answers the index of the first offending sample, or -1.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

namespace oracles {

// A quiet NaN with a payload no arithmetic produces: a sample still holding it was
// never written. Compared by bits, since NaN never equals itself.
constexpr uint32_t kUnwrittenPattern = 0x7FA5C35Au;

inline float unwrittenSample() { return std::bit_cast<float>(kUnwrittenPattern); }
inline bool isUnwritten(float sample) { return std::bit_cast<uint32_t>(sample) == kUnwrittenPattern; }
inline bool isSubnormal(float sample) { return std::fpclassify(sample) == FP_SUBNORMAL; }
inline bool isNegativeZero(float sample) { return std::bit_cast<uint32_t>(sample) == 0x80000000u; }

inline void fillUnwritten(std::span<float> samples) {
    for (float& sample : samples) sample = unwrittenSample();
}

template <class Predicate> int64_t firstWhere(std::span<const float> samples, Predicate offending) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (offending(samples[i])) return static_cast<int64_t>(i);
    }
    return -1;
}

inline int64_t firstNotFinite(std::span<const float> samples) {
    return firstWhere(samples, [](float s) { return !std::isfinite(s); });
}
inline int64_t firstSubnormal(std::span<const float> samples) { return firstWhere(samples, isSubnormal); }
inline int64_t firstNegativeZero(std::span<const float> samples) { return firstWhere(samples, isNegativeZero); }
inline int64_t firstUnwritten(std::span<const float> samples) { return firstWhere(samples, isUnwritten); }

// First sample whose bits differ between the two spans (equal lengths).
inline int64_t firstChanged(std::span<const float> before, std::span<const float> after) {
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (std::bit_cast<uint32_t>(before[i]) != std::bit_cast<uint32_t>(after[i])) return static_cast<int64_t>(i);
    }
    return -1;
}

} // namespace oracles
