// SPDX-License-Identifier: MIT
// The gain example through our host: the product, held gain and clean samples while
// the input streams, one held value and one Sleep when it stands still.
#include "host/library/module_instance.hpp"
#include "tests/support/host_setup.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <limits>
#include <vector>

namespace {

// Drives the gain library as a host would: set the gain, fill the input buffer, announce the
// input's state with sendPinStatus, then call process and read the output buffer. The announced
// state picks the behaviour under test: Running expects a product for each sample and no Sleep,
// Once expects one held product and a single Sleep. Each case opens its own instance, while the
// library is shared.
enum HostPin : int32_t { kInput = 0, kGain = 1, kOutput = 2 };
constexpr int32_t kBlock = 64;

// The static local loads the library on first use and keeps it until the program ends, so it
// outlives the instances the tests make from it.
const ModuleLibrary& gainLibrary() {
    static const std::unique_ptr<ModuleLibrary> library = loadLibrary(testLibrary("example_gain"));
    return *library;
}

std::unique_ptr<ModuleInstance> openInstance(HostOptions options = {}) {
    auto instance = makeInstance(gainLibrary(), 44100.0f, kBlock, options);
    // A failed creation comes back as null without open(), so callers assert the pointer before
    // using it.
    if (instance) instance->open();
    return instance;
}

uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

void fill(ModuleInstance& instance, int32_t pin, float value) {
    float* samples = instance.buffer(pin);
    for (int32_t n = 0; n < kBlock; ++n) samples[n] = value;
}

struct ProductCase {
    const char* what;
    float gain;
    float input;
    float output;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// 4 times FLT_MAX does not fit a float, so FLT_MAX is expected; 0.5 times FLT_MIN falls below the
// smallest normal float, so +0.0 is expected.
const ProductCase kProducts[] = {
    {"half", 0.5f, 0.75f, 0.375f},
    {"unity keeps the sign", 1.0f, -0.25f, -0.25f},
    {"the top of the range", 4.0f, 0.5f, 2.0f},
    {"above the range is held to 4", 10.0f, 0.5f, 2.0f},
    {"infinite gain is held to 4", kInf, -0.5f, -2.0f},
    {"negative gain counts as 0", -1.0f, 0.5f, 0.0f},
    {"NaN gain counts as 0", kNaN, 0.5f, 0.0f},
    {"subnormal gain counts as 0", std::numeric_limits<float>::denorm_min(), 1.0f, 0.0f},
    {"zero gain on a negative input gives +0.0", 0.0f, -0.5f, 0.0f},
    {"overflow stays finite", 4.0f, FLT_MAX, FLT_MAX},
    {"negative overflow stays finite", 4.0f, -FLT_MAX, -FLT_MAX},
    {"infinite input gives the largest float", 1.0f, -kInf, -FLT_MAX},
    {"NaN input gives +0.0", 1.0f, kNaN, 0.0f},
    {"a subnormal product gives +0.0", 0.5f, FLT_MIN, 0.0f},
};

TEST(GainExample, StreamingInputTimesTheHeldGain) {
    for (const ProductCase& c : kProducts) {
        SCOPED_TRACE(c.what);
        auto instance = openInstance();
        ASSERT_TRUE(instance);
        instance->setFloat(kGain, c.gain);
        fill(*instance, kInput, c.input);
        instance->sendPinStatus(kInput, PinState::Running);
        EXPECT_EQ(instance->reportedState(kOutput), static_cast<int32_t>(PinState::Running));
        ASSERT_TRUE(instance->process(0, kBlock));
        for (int32_t n = 0; n < kBlock; ++n) {
            // Bits are compared because -0.0 == 0.0 holds for floats: 0.0 times -0.5 is -0.0,
            // which must fail the case that wants +0.0.
            if (bitsOf(instance->buffer(kOutput)[n]) == bitsOf(c.output)) continue;
            ADD_FAILURE() << "sample " << n << " is " << instance->buffer(kOutput)[n] << ", expected " << c.output;
            break;
        }
        EXPECT_EQ(instance->count(HostRequest::Sleep), 0);
    }
}

TEST(GainExample, ProcessWritesOnlyItsRange) {
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    instance->setFloat(kGain, 2.0f);
    fill(*instance, kInput, 0.25f);
    fill(*instance, kOutput, -7.0f);
    instance->sendPinStatus(kInput, PinState::Running);
    ASSERT_TRUE(instance->process(8, 16));
    for (int32_t n = 0; n < kBlock; ++n) {
        // process(8, 16) covers samples 8 to 23; the others must keep the -7.0 filled in
        // beforehand, which 0.25 times 2 cannot give.
        const float expected = n >= 8 && n < 24 ? 0.5f : -7.0f;
        ASSERT_EQ(instance->buffer(kOutput)[n], expected) << "sample " << n;
    }
}

// A still input: its first sample after the change, times the gain, fills the
// output; Sleep comes once the calls have covered a whole block, and the output
// holds while a host keeps calling.
struct StillCase {
    const char* what;
    std::vector<int32_t> frames;
    size_t sleepsAfterCall; // 1-based
};

// With a 64-sample block, six calls of ten cover 60 samples and the seventh reaches 70, so Sleep
// is due after call 7.
const StillCase kStill[] = {
    {"one whole block", {kBlock}, 1},
    {"two halves", {kBlock / 2, kBlock / 2}, 2},
    {"an empty call first", {0, kBlock}, 2},
    {"seven tenths", {10, 10, 10, 10, 10, 10, 10, 10}, 7},
    {"more than a block at once", {100, 5}, 1},
};

TEST(GainExample, StillInputHoldsOneValueAndSleepsAfterABlock) {
    HostOptions keepCalling;
    keepCalling.callWhileAsleep = true;
    for (const StillCase& c : kStill) {
        SCOPED_TRACE(c.what);
        auto instance = openInstance(keepCalling);
        ASSERT_TRUE(instance);
        instance->setFloat(kGain, 2.0f);
        fill(*instance, kInput, 0.9f);
        // Only sample 0 holds 0.25, so an output of 0.5 shows that it was the one used; a 0.9
        // sample would give 1.8.
        instance->buffer(kInput)[0] = 0.25f;
        instance->sendPinStatus(kInput, PinState::Once);
        EXPECT_EQ(instance->reportedState(kOutput), static_cast<int32_t>(PinState::Once));
        int32_t offset = 0; // the calls follow each other through the host's buffers
        // Two whole-block calls follow the scripted ones, to see that the output holds and Sleep
        // is not sent again.
        for (size_t call = 1; call <= c.frames.size() + 2; ++call) {
            const int32_t frames = call <= c.frames.size() ? c.frames[call - 1] : kBlock;
            instance->process(offset, frames);
            for (int32_t n = offset; n < offset + frames; ++n) {
                if (instance->buffer(kOutput)[n] == 0.5f) continue;
                ADD_FAILURE() << "call " << call << " sample " << n << " is " << instance->buffer(kOutput)[n];
                break;
            }
            EXPECT_EQ(instance->count(HostRequest::Sleep), call >= c.sleepsAfterCall ? 1 : 0) << "after call " << call;
            // An empty call must not use up the input, so sample 0 stays 0.25 until a call with
            // frames has run.
            if (frames > 0) instance->buffer(kInput)[0] = 0.9f; // later input does not count
            offset += frames;
        }
    }
}

} // namespace
