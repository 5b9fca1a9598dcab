// SPDX-License-Identifier: MIT
// The batched coefficient design against designUpdate, entry by entry and bit by
// bit, on every instruction set the processor has: edge controls and random pairs,
// every input mode, compensation, filter type and stage count, three sample rates
// and batch sizes that leave every remainder.
#include "simd_levels.hpp"

#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"
#include "modules/cascade_filter/schedule/coefficient_batch.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kMxcsrRoundingBits = 0x6000;

// Either control: zeros and tiny values, the clamps of 1 Hz, the Nyquist frequency
// and the minimum Q, the ends of the pitch (index 0 at -0.2, 7000 at 1.2),
// resonance (512 at 1) and gain tables (entry 512 at Q 89.5), indices on both
// sides of +-2^31 for each table, huge values, infinities and NaNs.
const float kEdgeControls[] = {
    0.0f, -0.0f, 1e-30f, -1e-30f, 1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(),
    0.00005f, 0.0001f, 0.05f, 0.1f, 0.5f, 1.0f, -1.0f, -3.0f,
    -0.2f, -0.2001f, -0.1999f, 1.2f, 1.2001f, 1.3f, 2.0f, 8.95f, 9.0f, 400.0f, 2205.0f, 9600.0f, 1e6f,
    429496.5f, 429496.53125f, -429496.90625f, -429496.9375f,  // pitch index 5000 x + 1000 around +-2^31
    4194303.5f, 4194304.0f, -4194303.5f, -4194304.0f, -4194304.5f, // resonance index 512 x around +-2^31
    37539000.0f, 37540000.0f, -37539000.0f, -37540000.0f,        // gain index of Q = 10 x around +-2^31
    3e38f, -3e38f, std::numeric_limits<float>::max(), kInf, -kInf, kNaN, -kNaN,
};

struct ControlPairs {
    std::vector<float> cutoffs, resonances;
};

// Every pair of edge controls, then random pairs: plausible values of each mode
// and arbitrary bit patterns.
ControlPairs makePairs() {
    ControlPairs pairs;
    for (float cutoff : kEdgeControls) {
        for (float resonance : kEdgeControls) {
            pairs.cutoffs.push_back(cutoff);
            pairs.resonances.push_back(resonance);
        }
    }
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> hertz(0.0f, 2500.0f), volts(-0.5f, 1.5f), q(0.0f, 10.0f);
    for (int k = 0; k < 900; ++k) {
        switch (k % 3) {
        case 0: pairs.cutoffs.push_back(hertz(random)); pairs.resonances.push_back(q(random)); break;
        case 1: pairs.cutoffs.push_back(volts(random)); pairs.resonances.push_back(volts(random)); break;
        case 2:
            pairs.cutoffs.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
            pairs.resonances.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
            break;
        }
    }
    return pairs;
}

struct Config {
    float sampleRate;
    int16_t inputMode, gainCompensation, filterType, stageCount;
};

std::string describe(const Config& c) {
    return "rate " + std::to_string(c.sampleRate) + " mode " + std::to_string(c.inputMode) + " compensation " +
           std::to_string(c.gainCompensation) + " type " + std::to_string(c.filterType) + " stages " +
           std::to_string(c.stageCount);
}

std::vector<Config> allConfigs() {
    std::vector<Config> configs;
    for (float rate : {44100.0f, 8000.0f, 192000.0f}) {
        for (int16_t mode = 0; mode <= 3; ++mode) {
            for (int16_t compensation = 0; compensation <= 1; ++compensation) {
                for (int16_t type = 0; type <= 5; ++type) {
                    for (int16_t stages = 1; stages <= kMaxStages; ++stages) {
                        configs.push_back({rate, mode, compensation, type, stages});
                    }
                }
            }
        }
    }
    return configs;
}

CascadeState openedWith(const Config& config) {
    CascadeState state;
    buildLookupTables(state, config.sampleRate);
    state.inputMode = config.inputMode;
    state.gainCompensation = config.gainCompensation;
    state.filterType = static_cast<FilterType>(config.filterType);
    state.stageCount = config.stageCount;
    return state;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the caller reads of an update: both flags always, the gain when it is taken,
// the coefficients when they are.
std::optional<std::string> difference(const DesignedUpdate& want, const DesignedUpdate& got) {
    if (want.takesGain != got.takesGain) return "takesGain";
    if (want.takesBiquad != got.takesBiquad) return "takesBiquad";
    if (want.takesGain && !sameBits(want.outputGain, got.outputGain)) return "outputGain";
    if (!want.takesBiquad) return std::nullopt;
    const double DesignedUpdate::* const fields[] = {&DesignedUpdate::b0, &DesignedUpdate::b1, &DesignedUpdate::b2,
                                                     &DesignedUpdate::a1, &DesignedUpdate::a2};
    const char* const names[] = {"b0", "b1", "b2", "a1", "a2"};
    for (int f = 0; f < 5; ++f) {
        if (!sameBits(want.*fields[f], got.*fields[f])) return names[f];
    }
    return std::nullopt;
}

constexpr int32_t kBatchCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 64, 127, DesignedUpdates::kCapacity};

// The pairs in consecutive batches, their sizes cycling from `rotation` on, so that
// each pair meets other lanes from one configuration to the next.
std::vector<DesignedUpdate> designInBatches(SimdLevel level, const CascadeState& state, const ControlPairs& pairs,
                                            size_t rotation) {
    const int32_t total = static_cast<int32_t>(pairs.cutoffs.size());
    std::vector<DesignedUpdate> out;
    DesignedUpdates batch;
    for (int32_t start = 0, round = 0; start < total; ++round) {
        const int32_t count =
            std::min(total - start, kBatchCounts[(rotation + round) % std::size(kBatchCounts)]);
        std::memset(&batch, 0xA5, sizeof batch);
        designUpdates(level, state, {pairs.cutoffs.data() + start, pairs.resonances.data() + start}, count, batch);
        for (int32_t k = 0; k < count; ++k) out.push_back(batch.entry(k));
        start += count;
    }
    return out;
}

std::vector<DesignedUpdate> designOneByOne(const CascadeState& state, const ControlPairs& pairs) {
    std::vector<DesignedUpdate> out;
    for (size_t k = 0; k < pairs.cutoffs.size(); ++k) {
        out.push_back(designUpdate(state, pairs.cutoffs[k], pairs.resonances[k]));
    }
    return out;
}

// Both forms under the module's truncating mode, as one stay; MXCSR as it was after.
struct Designs {
    std::vector<DesignedUpdate> scalar, batched;
};

Designs designBoth(SimdLevel level, const CascadeState& state, const ControlPairs& pairs, size_t rotation) {
    const uint32_t before = readMxcsr();
    float first = pairs.cutoffs[0], second = pairs.resonances[0];
    enterTruncatingMode(first, second);
    Designs designs;
    designs.scalar = designOneByOne(state, pairs);
    designs.batched = designInBatches(level, state, pairs, rotation);
    leaveTruncatingMode();
    loadMxcsr(before);
    return designs;
}

std::string hexOf(float x) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", std::bit_cast<uint32_t>(x));
    return text;
}

} // namespace

class CoefficientBatchAtLevel : public AtEverySimdLevel {};
INSTANTIATE_TEST_SUITE_P(Level, CoefficientBatchAtLevel, testing::ValuesIn(kEverySimdLevel), simdLevelParamName);

TEST_P(CoefficientBatchAtLevel, DesignsTheBitsOfTheScalarUpdate) {
    const SimdLevel level = GetParam();
    const ControlPairs pairs = makePairs();
    const std::vector<Config> configs = allConfigs();
    for (size_t c = 0; c < configs.size(); ++c) {
        const CascadeState state = openedWith(configs[c]);
        const Designs designs = designBoth(level, state, pairs, c);
        for (size_t k = 0; k < pairs.cutoffs.size(); ++k) {
            const std::optional<std::string> field = difference(designs.scalar[k], designs.batched[k]);
            ASSERT_FALSE(field) << *field << " differs, " << describe(configs[c]) << ", cutoff "
                                << hexOf(pairs.cutoffs[k]) << " resonance " << hexOf(pairs.resonances[k]);
        }
    }
}

// The comparison is sharp: the same batch under round-to-nearest, against the
// scalar update under the truncating mode, differs in some entries.
TEST_P(CoefficientBatchAtLevel, TheComparisonSeesTheRoundingMode) {
    const SimdLevel level = GetParam();
    const ControlPairs pairs = makePairs();
    const CascadeState state = openedWith({44100.0f, 1, 1, 0, 4});
    const uint32_t before = readMxcsr();
    float first = pairs.cutoffs[0], second = pairs.resonances[0];
    enterTruncatingMode(first, second);
    const std::vector<DesignedUpdate> truncated = designOneByOne(state, pairs);
    loadMxcsr((savedMxcsr | kMxcsrExceptionMasks) & ~kMxcsrRoundingBits);
    const std::vector<DesignedUpdate> nearest = designInBatches(level, state, pairs, 0);
    loadMxcsr(before);
    size_t differing = 0;
    for (size_t k = 0; k < pairs.cutoffs.size(); ++k) differing += difference(truncated[k], nearest[k]) ? 1 : 0;
    EXPECT_GT(differing, pairs.cutoffs.size() / 10);
}

// Four entries in a row take everything exactly when each of them does, also where
// they straddle two words of flags; a filter type without coefficients takes none.
TEST_P(CoefficientBatchAtLevel, FourTakeAllReadsTheFlagsOfFourEntries) {
    const SimdLevel level = GetParam();
    constexpr int32_t kCount = DesignedUpdates::kCapacity;
    std::vector<float> cutoffs(kCount, 100.0f), resonances(kCount, 0.1f);
    for (int32_t k : {5, 61, 64, 66, 100, 127}) cutoffs[k] = kNaN;
    for (int16_t type : {0, 5}) {
        const CascadeState state = openedWith({44100.0f, 0, 0, type, 2});
        DesignedUpdates batch;
        const uint32_t before = readMxcsr();
        float first = cutoffs[0], second = resonances[0];
        enterTruncatingMode(first, second);
        designUpdates(level, state, {cutoffs.data(), resonances.data()}, kCount, batch);
        leaveTruncatingMode();
        loadMxcsr(before);
        for (int32_t k = 0; k + 4 <= kCount; ++k) {
            bool all = true;
            for (int32_t j = k; j < k + 4; ++j) all = all && batch.entry(j).takesBiquad;
            ASSERT_EQ(batch.fourTakeAll(k), all) << "entry " << k << ", type " << type;
            bool noneNaN = true;
            for (int32_t j = k; j < k + 4; ++j) noneNaN = noneNaN && !std::isnan(cutoffs[j]);
            ASSERT_EQ(all, type == 0 && noneNaN) << "entry " << k;
        }
    }
}
