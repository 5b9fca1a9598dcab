// SPDX-License-Identifier: MIT
// The sample loops over plain state: silence counting, the saturating counters and
// the agreement of the grouped and the one-at-a-time recursion.
#include "modules/cascade_filter/cascade_process.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Small hand-made states and buffers are run through the sample loops, and the counters, outputs
// and control phase they leave are checked. Buffers owns the signals and passes out pointers into
// them, while passThrough supplies a filter that copies its input, so silence counts can be worked
// out by hand. The last test needs real coefficients and builds the lookup tables first. The two
// limits serve the saturation checks.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The output starts at -1, so a sample the loops fail to write shows up in a comparison.
struct Buffers {
    std::vector<float> input, cutoff, resonance, output;
    explicit Buffers(size_t n, float cutoffValue = 0.0f, float resonanceValue = 0.0f)
        : input(n, 0.0f), cutoff(n, cutoffValue), resonance(n, resonanceValue), output(n, -1.0f) {}
    // The result points into the vectors, so it holds only while this object lives and none of
    // them is resized.
    CascadeBuffers at(int32_t n) {
        return CascadeBuffers{input.data(), cutoff.data(), resonance.data(), output.data()}.from(n);
    }
};

// b0 = 1 and nothing else: every output is its input, and the controls (0.0, as
// lastCutoff and lastResonance) never ask for an update.
CascadeState passThrough() {
    CascadeState state;
    state.b0 = 1.0;
    state.stageCount = 1;
    return state;
}

TEST(CascadeProcess, AGroupCountsOnlyItsFourthOutputAndASingleSampleCountsItself) {
    struct Case {
        std::vector<float> input;
        int32_t silentBefore, silentAfter;
    };
    // Whole groups of four come first, then the remainder one at a time. In the last case the
    // groups end in 0 and 0, giving 2, and the two single zeros make 4; the ones inside the groups
    // do not reset the count. In {0, 0, 0, 0, 1} the count goes from 3 to 4, then the single 1
    // clears it.
    const Case cases[] = {
        {{1, 1, 1, 0}, 0, 1},       {{0, 0, 0, 1}, 7, 0},       {{0, 0, 0, 0}, 7, 8},
        {{1, 1, 1, 0, 0}, 0, 2},    {{0, 0, 0, 0, 1}, 3, 0},    {{0, 0, 0}, 5, 8},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 2}, {{1, 0, 0, 0, 1, 1, 1, 0, 0, 0}, 0, 4},
    };
    for (const Case& c : cases) {
        Buffers buffers(c.input.size());
        buffers.input = c.input;
        CascadeState state = passThrough();
        state.silentSamples = c.silentBefore;
        filterRange(state, buffers.at(0), static_cast<int32_t>(c.input.size()));
        EXPECT_EQ(state.silentSamples, c.silentAfter) << testing::PrintToString(c.input);
        EXPECT_EQ(buffers.output, c.input);
    }
}

TEST(CascadeProcess, CountersSaturateAndKeepTheirRules) {
    Buffers buffers(16);
    CascadeState state = passThrough();
    // Sixteen more silent samples would pass the largest int32_t, which is undefined for signed
    // addition; the count has to stop at the limit.
    state.silentSamples = kMax - 2;
    EXPECT_EQ(skipSilentInput(state, buffers.input.data(), buffers.output.data(), 16), 16);
    EXPECT_EQ(state.silentSamples, kMax);
    filterRange(state, buffers.at(0), 16);
    EXPECT_EQ(state.silentSamples, kMax);

    // Already below zero, so the tail has expired and both calls return true; taking 16 from kMin
    // + 10 must stop at kMin.
    state.tailSamples = kMin + 10;
    EXPECT_TRUE(countDownTail(state, buffers.output.data(), 16));
    EXPECT_EQ(state.tailSamples, kMin);
    EXPECT_TRUE(countDownTail(state, buffers.output.data(), 16));
    EXPECT_EQ(state.tailSamples, kMin);
}

TEST(CascadeProcess, TailCountdownExpiresExactlyWhenItsSamplesAreUsed) {
    std::vector<float> output(256, 1.0f);
    CascadeState state;
    state.tailSamples = 1024;
    // 1024 falls to 768, 512 and 256, then the fourth call reaches 0 and reports expiry; the fifth
    // goes on reporting it.
    const bool expired[] = {false, false, false, true, true};
    for (bool e : expired) EXPECT_EQ(countDownTail(state, output.data(), 256), e);
    EXPECT_EQ(output, std::vector<float>(256, 0.0f));
    state.tailSamples = 5;
    EXPECT_FALSE(countDownTail(state, output.data(), -3)); // a negative count uses nothing
    EXPECT_EQ(state.tailSamples, 5);
}

// The unrolled group form and the per-sample form are the same recursion summed in
// another order: on a resonant eight-stage cascade they agree to rounding.
TEST(CascadeProcess, GroupedAndOneAtATimeRecursionAgree) {
    constexpr int32_t kLength = 4096;
    Buffers grouped(kLength, 150.0f, 2.0f), single(kLength, 150.0f, 2.0f);
    uint32_t seed = 1;
    for (int32_t i = 0; i < kLength; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every run.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and subtracting
        // 0.5 gives values from -0.5 up to just below 0.5.
        grouped.input[i] = single.input[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    CascadeState a, b;
    buildLookupTables(a, 44100.0f);
    buildLookupTables(b, 44100.0f);
    a.stageCount = b.stageCount = 8;
    filterRange(a, grouped.at(0), kLength);
    // A call of one sample never holds a whole group, so this takes the single-sample path
    // throughout, with the state carried from call to call.
    for (int32_t i = 0; i < kLength; ++i) filterRange(b, single.at(i), 1);
    double peak = 0.0;
    for (float y : single.output) peak = std::max(peak, std::fabs(static_cast<double>(y)));
    // The input stays within 0.5, so a peak above 1 shows that the cascade amplifies and the
    // comparison is not between near-silent outputs.
    ASSERT_GT(peak, 1.0);
    // The tolerance scales with the peak: a peak of 2 allows a difference of 2e-6.
    for (int32_t i = 0; i < kLength; ++i) ASSERT_NEAR(grouped.output[i], single.output[i], peak * 1e-6) << i;
    EXPECT_EQ(a.controlPhase, b.controlPhase);
}

} // namespace
