// SPDX-License-Identifier: MIT
// The fast cascade loops against the plain grouped form: random configurations,
// memories, control signals, inputs and splits into calls, on every instruction set
// the processor has, under the caller's floating-point state as well as the one
// saved at open. Every bit of the outputs and of the whole filter state must agree
// after every call: memories of all eight stages, coefficients, gain, silence
// count, control phase and the last control values.
#include "plain_silence_scan.hpp"
#include "simd_levels.hpp"

#include "modules/cascade_filter/cascade_arithmetic.hpp"
#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_process.hpp"
#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMxcsrRoundUp = 0x4000;
constexpr uint32_t kMxcsrFlushAndDenormalsZero = 0x8040;
// Rounding, exception masks, flush-to-zero and denormals-are-zero: what the loops
// must leave as the plain form does. The sticky exception flags below them record
// what any lane ever met, working or not, and are no result.
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

struct Signals {
    std::vector<float> input, cutoff, resonance;
};

float pick(std::mt19937& random, std::initializer_list<float> values) {
    return values.begin()[random() % values.size()];
}

Signals makeSignals(std::mt19937& random, int32_t length, int16_t inputMode) {
    Signals s{std::vector<float>(length), std::vector<float>(length), std::vector<float>(length)};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const bool pitch = inputMode == 1 || inputMode == 3;
    const bool resonanceVolts = inputMode == 1 || inputMode == 2;
    const int inputKind = random() % 5; // noise, noise then silence, impulses, tiny values, runaways
    const int controlKind = random() % 4;   // steady, every sample, steps, wild values now and then
    float cutoff = pitch ? 0.2f + 0.8f * std::fabs(unit(random)) : 2.0f + 2000.0f * std::fabs(unit(random));
    float resonance = resonanceVolts ? std::fabs(unit(random)) : 0.05f + 3.0f * std::fabs(unit(random));
    for (int32_t n = 0; n < length; ++n) {
        switch (inputKind) {
        case 0: s.input[n] = random() % 40 == 0 ? 0.0f : unit(random); break;
        case 4:
            s.input[n] = random() % 400 == 0 ? pick(random, {std::numeric_limits<float>::quiet_NaN(), 3e38f})
                                             : unit(random);
            break;
        case 1: s.input[n] = n < length / 3 ? unit(random) : (random() % 500 == 0 ? -0.0f : 0.0f); break;
        case 2: s.input[n] = random() % 300 == 0 ? pick(random, {1.0f, -1.0f, 1e-30f}) : 0.0f; break;
        case 3: s.input[n] = unit(random) * pick(random, {1e-38f, 1e-42f, 1e-20f, 0.0f}); break;
        }
        if (controlKind == 1) cutoff *= random() % 2 == 0 ? 1.001f : 0.999f;
        if (controlKind == 2 && random() % 97 == 0) resonance *= 1.5f;
        if (controlKind == 3 && random() % 61 == 0) {
            cutoff = pick(random, {0.0f, -3.0f, 1e9f, std::numeric_limits<float>::infinity(), cutoff * 2.0f});
        }
        s.cutoff[n] = cutoff;
        s.resonance[n] = resonance;
        // A single sample whose update takes nothing, or only the gain, amid motion.
        if (controlKind == 1 && random() % 53 == 0) {
            s.cutoff[n] = pick(random, {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f});
        }
    }
    return s;
}

CascadeState makeState(std::mt19937& random) {
    CascadeState state;
    buildLookupTables(state, pick(random, {44100.0f, 48000.0f, 8000.0f, 192000.0f}));
    state.stageCount = static_cast<int16_t>(1 + random() % kMaxStages);
    state.filterType = static_cast<FilterType>(random() % 6); // and one index past the list
    state.inputMode = static_cast<int16_t>(random() % 4);
    state.gainCompensation = static_cast<int16_t>(random() % 2);
    state.controlPhase = static_cast<int32_t>(random() % 4);
    state.silentSamples = random() % 5 == 0 ? std::numeric_limits<int32_t>::max() - 3 : static_cast<int32_t>(random() % 3000);
    std::uniform_real_distribution<double> memory(-0.5, 0.5);
    for (int i = 0; i < kMaxStages; ++i) {
        state.x1[i] = memory(random);
        state.x2[i] = memory(random);
        state.y1[i] = memory(random);
        state.y2[i] = memory(random);
    }
    return state;
}

bool sameState(const CascadeState& a, const CascadeState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

class CascadeIdentityAtLevel : public AtEverySimdLevel {};
INSTANTIATE_TEST_SUITE_P(Level, CascadeIdentityAtLevel, testing::ValuesIn(kEverySimdLevel), simdLevelParamName);

TEST_P(CascadeIdentityAtLevel, FastLoopsMatchThePlainGroupedFormBitForBit) {
    const SimdLevel level = GetParam();
    std::mt19937 random(20261222);
    const uint32_t openedMxcsr = readMxcsr();
    for (int trial = 0; trial < 400; ++trial) {
        CascadeState plain = makeState(random);
        CascadeState fast = plain;
        const int32_t length = 1 + static_cast<int32_t>(random() % 2500);
        Signals signals = makeSignals(random, length, plain.inputMode);
        std::vector<float> plainOutput(length, -1.0f), fastOutput(length, -1.0f);
        const CascadeBuffers plainBuffers{signals.input.data(), signals.cutoff.data(), signals.resonance.data(),
                                          plainOutput.data()};
        const CascadeBuffers fastBuffers{signals.input.data(), signals.cutoff.data(), signals.resonance.data(),
                                         fastOutput.data()};
        // The caller's floating-point state may differ from the one saved at open.
        const uint32_t callerStates[] = {openedMxcsr, openedMxcsr | kMxcsrRoundUp,
                                         openedMxcsr | kMxcsrFlushAndDenormalsZero};
        const uint32_t caller = callerStates[random() % 3];
        for (int32_t start = 0; start < length;) {
            // Short calls, ordinary ones, and long ones over several chunks of the
            // fast loops, which then run on from chunk to chunk.
            const uint32_t kind = random() % 6;
            const uint32_t longest = kind < 2 ? 9 : (kind == 2 ? 2500 : 700);
            const int32_t count = std::min<int32_t>(length - start, random() % longest);
            loadMxcsr(caller);
            filterGroupedRange(plain, plainBuffers.from(start), count);
            const uint32_t plainAfter = readMxcsr();
            loadMxcsr(caller);
            filterRangeAt(level, fast, fastBuffers.from(start), count);
            const uint32_t fastAfter = readMxcsr();
            loadMxcsr(openedMxcsr);
            ASSERT_EQ(plainAfter & kMxcsrControlBits, fastAfter & kMxcsrControlBits);
            ASSERT_TRUE(sameState(plain, fast))
                << "trial " << trial << ", stages " << plain.stageCount << ", call at " << start << " of " << count;
            ASSERT_EQ(std::memcmp(plainOutput.data() + start, fastOutput.data() + start, count * sizeof(float)), 0)
                << "trial " << trial << ", stages " << plain.stageCount << ", call at " << start << " of " << count;
            start += count;
        }
    }
}

// Zeros of either sign are silence; a NaN, a subnormal or any other value ends it.
TEST(CascadeIdentity, SkippingSilenceMatchesTheOneByOneScan) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        const int32_t length = static_cast<int32_t>(random() % 80);
        std::vector<float> input(length, 0.0f);
        for (float& sample : input) sample = random() % 2 == 0 ? 0.0f : -0.0f;
        if (length > 0 && random() % 4 != 0) {
            input[random() % length] =
                pick(random, {1.0f, 1e-45f, -1e-40f, std::numeric_limits<float>::quiet_NaN(), -2.0f});
        }
        CascadeState plain, fast;
        plain.silentSamples = fast.silentSamples =
            random() % 3 == 0 ? std::numeric_limits<int32_t>::max() - 20 : static_cast<int32_t>(random() % 100);
        std::vector<float> plainOutput(length, -1.0f), fastOutput(length, -1.0f);
        const int32_t start = length > 0 ? static_cast<int32_t>(random() % (length + 1)) : 0;
        ASSERT_EQ(plainSkipSilentInput(plain, input.data() + start, plainOutput.data() + start, length - start),
                  skipSilentInput(fast, input.data() + start, fastOutput.data() + start, length - start));
        ASSERT_EQ(plain.silentSamples, fast.silentSamples);
        if (length > 0) {
            ASSERT_EQ(std::memcmp(plainOutput.data(), fastOutput.data(), length * sizeof(float)), 0);
        }
    }
}

// A cutoff jumping between its extremes every four groups at the highest Q pumps
// every stage count and response up until the memories pass the restart level, all
// of it finite: the restart that follows must come where the plain form's does,
// whatever the calls and chunks. The plain form is run a group at a time first, to
// show that each case reaches the level at which the fast loops hand over.
TEST_P(CascadeIdentityAtLevel, FiniteRunawaysRestartWhereThePlainFormDoes) {
    const SimdLevel level = GetParam();
    constexpr int32_t kLength = 2048;
    struct Case {
        int16_t stageCount;
        FilterType filterType;
        std::vector<int32_t> calls; // sample counts, summing to kLength
    };
    const Case cases[] = {
        {1, FilterType::LowPass, {kLength}},
        {2, FilterType::LowPass, {kLength}},
        {2, FilterType::Notch, {700, 1348}},
        {3, FilterType::HighPass, {kLength}},
        {4, FilterType::BandPassSkirt, {3, 509, 1536}},
        {5, FilterType::BandPassPeak, {kLength}},
        {6, FilterType::LowPass, {1000, 1048}},
        {7, FilterType::HighPass, {kLength}},
        {8, FilterType::LowPass, {kLength}},
        {8, FilterType::BandPassSkirt, {512, 512, 1024}},
        {8, FilterType::Notch, {5, 2043}},
    };
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> input(kLength), cutoff(kLength), resonance(kLength, 3.0f);
    for (int32_t n = 0; n < kLength; ++n) {
        input[n] = unit(random);
        cutoff[n] = (n / 16) % 2 == 0 ? 1.0f : 2000.0f; // 10 Hz and 20 kHz
    }
    for (const Case& c : cases) {
        CascadeState opened;
        buildLookupTables(opened, 44100.0f);
        opened.stageCount = c.stageCount;
        opened.filterType = c.filterType;

        std::vector<float> groupOutput(kLength);
        const CascadeBuffers groupBuffers{input.data(), cutoff.data(), resonance.data(), groupOutput.data()};
        CascadeState byGroups = opened;
        double peak = 0.0;
        for (int32_t start = 0; start < kLength; start += 4) {
            filterGroupedRange(byGroups, groupBuffers.from(start), 4);
            double sum = 0.0;
            for (int i = 0; i < c.stageCount; ++i) sum += std::fabs(byGroups.y1[i]);
            ASSERT_FALSE(std::isnan(sum)) << "stages " << c.stageCount << ", at " << start;
            peak = std::max(peak, sum);
        }
        const std::string name = "stages " + std::to_string(c.stageCount) + " type " +
                                 std::to_string(static_cast<int>(c.filterType));
        ASSERT_GT(peak, kRunawayLevel / 10.0) << name;

        std::vector<float> plainOutput(kLength, -1.0f), fastOutput(kLength, -1.0f);
        const CascadeBuffers plainBuffers{input.data(), cutoff.data(), resonance.data(), plainOutput.data()};
        const CascadeBuffers fastBuffers{input.data(), cutoff.data(), resonance.data(), fastOutput.data()};
        CascadeState plain = opened, fast = opened;
        int32_t start = 0;
        for (int32_t count : c.calls) {
            filterGroupedRange(plain, plainBuffers.from(start), count);
            filterRangeAt(level, fast, fastBuffers.from(start), count);
            ASSERT_TRUE(sameState(plain, fast))
                << name << ", call at " << start;
            start += count;
        }
        ASSERT_EQ(std::memcmp(plainOutput.data(), fastOutput.data(), kLength * sizeof(float)), 0)
            << name;
    }
}

// The wavefront's stage i starts 2i steps after stage 0 and ends 2i steps after it:
// calls from one group, far shorter than that ramp, to past ramp and drain together
// by some 200 samples, so that the full steps end at every place within the stretches
// they run between narrowings, for every stage count and level, with the controls
// steady, moving every group, or changing once within the call. Every length is its own call on a
// state the calls before it left, so each one starts from memories of its own.
TEST_P(CascadeIdentityAtLevel, CallsAroundTheWavefrontsRampMatchThePlainForm) {
    enum class Motion { Steady, EveryGroup, OnceWithin };
    std::mt19937 random(18);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const SimdLevel level = GetParam();
    for (int16_t stages = 2; stages <= kMaxStages; ++stages) {
        for (Motion motion : {Motion::Steady, Motion::EveryGroup, Motion::OnceWithin}) {
            CascadeState plain;
            buildLookupTables(plain, 44100.0f);
            plain.stageCount = stages;
            plain.controlPhase = static_cast<int32_t>(random() % 4);
            CascadeState fast = plain;
            const int32_t longest = 4 * (2 * (stages - 1) / 4 + 52);
            for (int32_t count = 4; count <= longest; count += 4) {
                std::vector<float> input(count), cutoff(count), resonance(count, 0.3f);
                for (int32_t n = 0; n < count; ++n) {
                    input[n] = unit(random);
                    const bool moved = motion == Motion::EveryGroup ? (n / 4) % 2 == 1
                                                                    : motion == Motion::OnceWithin && n >= count / 2;
                    cutoff[n] = moved ? 150.0f : 100.0f;
                }
                std::vector<float> plainOutput(count, -1.0f), fastOutput(count, -1.0f);
                filterGroupedRange(plain, {input.data(), cutoff.data(), resonance.data(), plainOutput.data()}, count);
                filterRangeAt(level, fast, {input.data(), cutoff.data(), resonance.data(), fastOutput.data()}, count);
                const std::string name = "stages " + std::to_string(stages) + ", motion " +
                                         std::to_string(static_cast<int>(motion)) + ", " + std::to_string(count) +
                                         " samples";
                ASSERT_TRUE(sameState(plain, fast)) << name;
                ASSERT_EQ(std::memcmp(plainOutput.data(), fastOutput.data(), count * sizeof(float)), 0) << name;
            }
        }
    }
}
