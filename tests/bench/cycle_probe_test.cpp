// SPDX-License-Identifier: MIT
// The probe's chain does as many adds as the cycle figures divide by: a round of a
// different length would scale every cycle count of the record.
#include "bench/cycle_probe.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct AddCase {
    uint32_t start;
    uint32_t step;
    int64_t rounds;
    uint32_t sum;
};

// Sums modulo 2^32, as the 32-bit register holds them.
constexpr AddCase kCases[] = {
    {0, 1, 0, 0},
    {7, 1, 1, 7 + kAddsPerRound},
    {5, 3, 10, 5 + 3 * 10 * kAddsPerRound},
    {0xffffffffu, 1, 1, kAddsPerRound - 1},
    {1, 0x01000000u, 256, 1}, // 2^24 * 256 * 64 = 2^38 wraps to 0
    {0, 0x00010001u, 3, 0x00010001u * 3 * kAddsPerRound},
};

} // namespace

TEST(CycleProbe, EveryRoundAddsTheStepOncePerCycleCounted) {
    for (const AddCase& c : kCases) {
        EXPECT_EQ(dependentAdds(c.start, c.step, c.rounds), c.sum)
            << "start " << c.start << ", step " << c.step << ", rounds " << c.rounds;
    }
}
