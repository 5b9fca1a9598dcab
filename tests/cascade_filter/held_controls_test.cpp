// SPDX-License-Identifier: MIT
// Calls whose controls stay at the latest update's take a shorter way through the
// fast loops than calls whose controls move. Held controls that only look the same
// (a NaN, which equals nothing, and a zero of the other sign, which equals zero)
// and controls that move at one sample of the call must each take the way the
// plain grouped form takes, at every level: the same outputs, state and
// floating-point control state.
#include "simd_levels.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_process.hpp"
#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kMxcsrRoundUp = 0x4000;
constexpr uint32_t kMxcsrControlBits = 0xFFC0; // not the sticky exception flags

struct HeldCase {
    const char* what;
    float cutoff, resonance;     // every sample of every call
    int32_t movedAt;             // a sample of each call given movedCutoff instead, or -1
    float movedCutoff;
    float input;                 // every input sample but the first of each call
};

const HeldCase kHeldCases[] = {
    {"steady", 700.0f, 0.9f, -1, 0.0f, 0.25f},
    {"cutoff held at NaN", kNaN, 0.9f, -1, 0.0f, 0.25f},
    {"resonance held at NaN", 700.0f, kNaN, -1, 0.0f, 0.25f},
    {"cutoff held at -0.0 after +0.0", 0.0f, 0.9f, 1, -0.0f, 0.25f},
    {"one sample moved, not a checked one", 700.0f, 0.9f, 2, 710.0f, 0.25f},
    {"the last sample moved", 700.0f, 0.9f, -2, 710.0f, 0.25f},
    {"steady, a NaN input", 700.0f, 0.9f, -1, 0.0f, kNaN},
};

class HeldControlsAtLevel : public AtEverySimdLevel {};
INSTANTIATE_TEST_SUITE_P(Level, HeldControlsAtLevel, testing::ValuesIn(kEverySimdLevel), simdLevelParamName);

TEST_P(HeldControlsAtLevel, HeldControlsTakeThePlainFormsWay) {
    const SimdLevel level = GetParam();
    const int32_t calls[] = {16, 64, 1024, 19, 4, 64};
    for (const HeldCase& c : kHeldCases) {
        for (int16_t stages : {2, 5, 8}) {
            CascadeState plain;
            buildLookupTables(plain, 44100.0f);
            const uint32_t opened = readMxcsr();
            plain.stageCount = stages;
            plain.controlPhase = 1; // the checked samples are 3, 7, 11, ...
            CascadeState fast = plain;
            for (int32_t count : calls) {
                std::vector<float> input(count, c.input), cutoff(count, c.cutoff), resonance(count, c.resonance);
                input[0] = 1.0f;
                const int32_t moved = c.movedAt == -2 ? count - 1 : c.movedAt;
                if (moved >= 0 && moved < count) cutoff[moved] = c.movedCutoff;
                std::vector<float> plainOutput(count, -1.0f), fastOutput(count, -1.0f);
                // A caller's rounding other than the one saved at open shows which calls updated.
                loadMxcsr(opened | kMxcsrRoundUp);
                filterGroupedRange(plain, {input.data(), cutoff.data(), resonance.data(), plainOutput.data()}, count);
                const uint32_t plainAfter = readMxcsr();
                loadMxcsr(opened | kMxcsrRoundUp);
                filterRangeAt(level, fast, {input.data(), cutoff.data(), resonance.data(), fastOutput.data()}, count);
                const uint32_t fastAfter = readMxcsr();
                loadMxcsr(opened);
                const std::string name =
                    std::string(c.what) + ", stages " + std::to_string(stages) + ", " + std::to_string(count) + " samples";
                ASSERT_EQ(plainAfter & kMxcsrControlBits, fastAfter & kMxcsrControlBits) << name;
                ASSERT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0) << name;
                ASSERT_EQ(std::memcmp(plainOutput.data(), fastOutput.data(), count * sizeof(float)), 0) << name;
            }
        }
    }
}

} // namespace
