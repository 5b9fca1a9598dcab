// SPDX-License-Identifier: MIT
// The shared tables at the boundaries where their rules change, at two sample rates.
#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks tables that are shared by all states, by building them for one CascadeState at a chosen
// rate and reading the globals afterwards. A build overwrites what depends on the rate, so every
// test builds before it reads, while nyquist stays with its own state. computedPitchHz restates
// the pitch rule as the reference: entry 3500 gives 2500 * 0.002 - 5 = 0 octaves, so 440 Hz. The
// last test covers the floating-point control words that the same build call records.
double computedPitchHz(int i) { return 440.0 * std::pow(2.0, (i - 1000) * 0.002 - 5.0); }

// Stores the x87 control word to memory without changing it. The asm is volatile because it has no
// inputs, and the compiler could otherwise reuse one reading for both the before and after values.
uint16_t x87ControlWord() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

TEST(LookupTables, PitchTableHoldsTheLimitFromTheFirstEntryThatReachesIt) {
    CascadeState state;
    buildLookupTables(state, 44100.0f);
    const double limit = 0.99 * 22050.0;
    EXPECT_EQ(pitchHzTable[3500], 440.0);
    EXPECT_DOUBLE_EQ(pitchHzTable[0], 440.0 / 128.0);
    EXPECT_DOUBLE_EQ(pitchHzTable[3000], 220.0);
    EXPECT_DOUBLE_EQ(pitchHzTable[4000], 880.0);
    // 440 * 2^((i - 1000) / 500 - 5) first reaches 21829.5 Hz at i = 6317.
    EXPECT_LT(computedPitchHz(6316), limit);
    EXPECT_GE(computedPitchHz(6317), limit);
    EXPECT_EQ(pitchHzTable[6316], computedPitchHz(6316));
    for (int i = 6317; i <= kPitchSteps + 1; ++i) ASSERT_EQ(pitchHzTable[i], limit) << i;
}

TEST(LookupTables, PitchTableAboveTheLimitRangeKeepsTheTopOctaveAndALargerGuard) {
    CascadeState state;
    buildLookupTables(state, 192000.0f);
    EXPECT_DOUBLE_EQ(pitchHzTable[kPitchSteps], 440.0 * 128.0);
    // The top entry is 56320 Hz and the limit 95040 Hz, so nothing is clamped and only the guard,
    // one past kPitchSteps, holds the limit.
    EXPECT_EQ(pitchHzTable[kPitchSteps + 1], 0.99 * 96000.0);
    EXPECT_EQ(pitchHzTable[3500], 440.0);
    for (int i = 1; i <= kPitchSteps; ++i) ASSERT_GT(pitchHzTable[i], pitchHzTable[i - 1]) << i;
}

TEST(LookupTables, SineResonanceAndGainTablesEndInTheirGuards) {
    CascadeState state;
    buildLookupTables(state, 44100.0f);
    EXPECT_EQ(sineTable[0], 0.0);
    // The index is the angle in thousandths of a radian; 1.571 is just past pi/2, where the sine
    // is within 1e-6 of 1.
    EXPECT_NEAR(sineTable[1571], 1.0, 1e-6);
    EXPECT_EQ(sineTable[kSineSteps], sineTable[kSineSteps + 1]);
    EXPECT_NEAR(sineTable[kSineSteps], std::sin(4.713), 1e-15);
    for (int i = 0; i <= kSineSteps; ++i) ASSERT_NEAR(sineTable[i], std::sin(i / 1000.0), 1e-15) << i;

    EXPECT_NEAR(resonanceQTable[0], std::exp(0.05) - 0.6, 1e-15);
    EXPECT_EQ(resonanceQTable[kResonanceSteps], resonanceQTable[kResonanceSteps + 1]);
    EXPECT_LT(resonanceQTable[kResonanceSteps], 89.5);
    EXPECT_GT(resonanceQTable[kResonanceSteps], 89.4);

    for (int k = 0; k < kMaxStages; ++k) {
        // Entry 0 stands for a Q of 0, whose logarithm does not exist, so it is a fixed value for
        // each k instead of the formula's.
        EXPECT_EQ(gainCompTable[k][0], 4.5) << k;
        EXPECT_EQ(gainCompTable[k][kGainSteps + 1], 0.225 * gainAnchors[8][k]) << k;
    }
    EXPECT_LT(gainCompTable[0][kGainSteps], gainCompTable[0][kGainSteps + 1]);
    EXPECT_GT(gainCompTable[0][kGainSteps], 0.99 * gainCompTable[0][kGainSteps + 1]);
}

// Entry o of table k is B(ln Q) times the anchor factor; tables of the same o share B,
// so the ratio to table 0 isolates the factor of each branch.
TEST(LookupTables, GainTablesFollowTheAnchorsInAllThreeBranches) {
    CascadeState state;
    buildLookupTables(state, 44100.0f);
    struct Case {
        int entry;
        int lowRow, highRow; // the factor lies between these rows (equal: exactly that row)
    };
    // Q is entry * 0.1748046875: entries 1 and 5 lie below Q 1 and use row 0, entry 100 is Q 17.48
    // with ln Q 2.86 and falls between rows, and entry 313 is the first with ln Q above 4, where
    // row 8 holds.
    const Case cases[] = {{1, 0, 0}, {5, 0, 0}, {100, 5, 6}, {313, 8, 8}, {512, 8, 8}};
    for (const Case& c : cases) {
        const double q = c.entry * 0.1748046875;
        const double l = std::log(q);
        const double base = std::exp(0.2759 - 0.2461 * l - 0.0144 * l * l - 0.0041 * l * l * l);
        for (int k = 0; k < kMaxStages; ++k) {
            const double factor = gainCompTable[k][c.entry] / base;
            const double low = gainAnchors[c.lowRow][k], high = gainAnchors[c.highRow][k];
            EXPECT_GE(factor, std::min(low, high) * (1 - 1e-14)) << c.entry << " " << k;
            EXPECT_LE(factor, std::max(low, high) * (1 + 1e-14)) << c.entry << " " << k;
            if (c.lowRow == c.highRow) {
                EXPECT_NEAR(factor, low, low * 1e-14) << c.entry << " " << k;
            }
        }
    }
    EXPECT_LT(5 * 0.1748046875, 1.0);
    EXPECT_GT(std::log(313 * 0.1748046875), 4.0);
    EXPECT_LT(std::log(312 * 0.1748046875), 4.0);
}

TEST(LookupTables, OpenSetsRateFieldsClearsEveryStageAndMovesTheSharedLimit) {
    CascadeState first, second;
    // Every history value starts at 1.0, so one left uncleared gives a sum of at least 1 and
    // cannot be cancelled by another.
    for (int i = 0; i < kMaxStages; ++i) first.x1[i] = first.x2[i] = first.y1[i] = first.y2[i] = 1.0;
    buildLookupTables(first, 48000.0f);
    EXPECT_EQ(first.nyquist, 24000.0);
    EXPECT_EQ(first.radiansPerHz, 6.283185307179586 / 48000.0);
    for (int i = 0; i < kMaxStages; ++i) {
        EXPECT_EQ(first.x1[i] + first.x2[i] + first.y1[i] + first.y2[i], 0.0) << i;
    }
    EXPECT_EQ(pitchHzTable[kPitchSteps + 1], 0.99 * 24000.0);
    buildLookupTables(second, 22050.0f);
    EXPECT_EQ(pitchHzTable[kPitchSteps + 1], 0.99 * 11025.0);
    EXPECT_EQ(first.nyquist, 24000.0);
}

TEST(LookupTables, ARateThatIsNotPositiveAndFiniteCountsAs44100) {
    // NaN fails every ordered comparison and infinity is greater than zero, so a test for rate <=
    // 0 alone would let both through.
    const float rates[] = {0.0f, -0.0f, -48000.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float rate : rates) {
        CascadeState state;
        buildLookupTables(state, rate);
        EXPECT_EQ(state.nyquist, 22050.0) << rate;
        EXPECT_EQ(state.radiansPerHz, 6.283185307179586 / 44100.0) << rate;
        EXPECT_EQ(pitchHzTable[kPitchSteps + 1], 0.99 * 22050.0) << rate;
    }
}

TEST(LookupTables, OpenCapturesBothControlWordsAndLoadsNeither) {
    const uint16_t x87Before = x87ControlWord();
    const uint32_t mxcsrBefore = readMxcsr();
    CascadeState state;
    buildLookupTables(state, 44100.0f);
    EXPECT_EQ(savedControlWord, x87Before);
    // 0x0C3F sets both rounding bits, which means truncation, and masks the six x87 exceptions; a
    // control word of 0x037F would become 0x0F7F.
    EXPECT_EQ(truncatingControlWord, x87Before | 0x0C3F);
    EXPECT_EQ(savedMxcsr & ~0x3Fu, mxcsrBefore & ~0x3Fu); // the sticky flags may have moved
    EXPECT_EQ(x87ControlWord(), x87Before);
    EXPECT_EQ(readMxcsr() & ~0x3Fu, mxcsrBefore & ~0x3Fu);
}

} // namespace
