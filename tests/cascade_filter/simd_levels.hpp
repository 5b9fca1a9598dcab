// SPDX-License-Identifier: MIT
// Tests that hold every instruction-set level of the filter to the same bits: each
// level is a parameter of the test, and a level this machine lacks is skipped with
// the reason.
#pragma once

#include "modules/cascade_filter/simd_level.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline constexpr SimdLevel kEverySimdLevel[] = {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512};

// Why this machine cannot run `level`, or empty where it can.
inline std::string whyNotHere(SimdLevel level) {
    if (level <= bestSimdLevel()) return {};
    const char* const missing = level == SimdLevel::Avx512 ? "AVX-512F" : "AVX2";
    return std::string(simdLevelName(level)) + ": this processor or its operating system has no " + missing;
}

// Failure messages name the level.
inline void PrintTo(SimdLevel level, std::ostream* out) { *out << simdLevelName(level); }

// Test cases named after the level they run on.
inline std::string simdLevelParamName(const testing::TestParamInfo<SimdLevel>& info) {
    return simdLevelName(info.param);
}

// A fixture per level; the tests of a level the machine lacks are skipped.
class AtEverySimdLevel : public testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override {
        const std::string reason = whyNotHere(GetParam());
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
};
