// SPDX-License-Identifier: MIT
// The audio path of each module, loaded by this executable, which counts every
// allocation, lock and transcendental math call the module makes while one of its
// process or event calls runs.
#include "host/interposition/counted_scope.hpp"
#include "host/library/module_instance.hpp"
#include "modules/cascade_filter/korvane_pins.hpp"
#include "tests/support/host_setup.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each test loads a module from the dist folder, hooks its calls, makes an instance and drives it
// with pin events and process calls, much as a host would. A CountedScope marks the stretch whose
// calls are added to a CallCounts, so its place in a block decides what is judged: setup goes
// before it, and the checks come after it has ended. The last test looks at host requests instead
// of counts. A failed hook installation is recorded as a test failure, but the library is still
// returned.
std::unique_ptr<ModuleLibrary> load(const std::string& name) {
    auto library = loadLibrary(distLibrary(name));
    std::string error;
    if (library != nullptr && !installCallHooks(distLibrary(name), error)) ADD_FAILURE() << error;
    return library;
}

// Fixes the sample rate at 44100 for these tests; the leading :: selects the global function of
// the same name.
std::unique_ptr<ModuleInstance> makeInstance(const ModuleLibrary& library, int32_t blockSize = 256) {
    return ::makeInstance(library, 44100.0f, blockSize);
}

// The checks are not fatal, so one run reports all three counts even when the first is wrong.
void expectQuiet(const CallCounts& counts) {
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.mathCalls, 0);
}

} // namespace

// The counting itself reaches both libraries: an open creates pin objects, which
// allocates, and the filter's open builds its tables with the math functions.
TEST(QuietAudioPath, CountingSeesWhatAnOpenCalls) {
    for (const char* name : {"stepgrid", "korvane"}) {
        auto library = load(name);
        ASSERT_TRUE(library);
        auto instance = makeInstance(*library);
        ASSERT_TRUE(instance);
        CallCounts counts;
        {
            CountedScope scope(counts);
            instance->open();
        }
        EXPECT_GT(counts.allocations, 0) << name;
        // Compared as a std::string, because == on two const char pointers would compare
        // addresses. Only the filter is held to a math count here.
        if (std::string(name) == "korvane") {
            EXPECT_GT(counts.mathCalls, 0);
        }
    }
}

TEST(QuietAudioPath, QuantizerEventsAndProcessCallsMakeNoForbiddenCall) {
    auto library = load("stepgrid");
    ASSERT_TRUE(library);
    auto quantizer = makeInstance(*library);
    ASSERT_TRUE(quantizer);
    quantizer->open();
    // One set of counts gathers all twelve pairs of step and input, and is judged once at the end.
    CallCounts counts;
    // The values include the awkward ones: 1e30 over a step of 0.25 is 4e30, beyond any 64-bit
    // integer, and the steps include zero and a negative.
    const float inputs[] = {0.3f, -1.7f, 1e30f, 0.0f};
    const float steps[] = {0.25f, 0.0f, -2.0f};
    for (float step : steps) {
        for (float input : inputs) {
            quantizer->setFloat(0, input);
            quantizer->setFloat(1, step);
            // Opened after both values are set, so only the two events and the process call count;
            // it ends with each pass of the loop.
            CountedScope scope(counts);
            quantizer->sendPinStatus(0, PinState::Once);
            quantizer->sendPinStatus(1, PinState::Once);
            quantizer->process(0, 64);
        }
    }
    expectQuiet(counts);
}

// Every response, input mode, gain compensation and stage count; steady and moving
// controls, silence, a stopped input; calls of 1 to 256 samples. The pin events
// that get there are counted too.
TEST(QuietAudioPath, FilterEventsAndProcessCallsMakeNoForbiddenCall) {
    auto library = load("korvane");
    ASSERT_TRUE(library);
    constexpr int32_t kBlock = 256;
    const int32_t splits[] = {1, 3, 4, 61, 256};
    // Shared by all 5 * 4 * 2 = 40 configurations, so the check at the end judges their sum.
    CallCounts counts;
    int configuration = 0;
    for (int16_t type = 0; type < 5; ++type) {
        for (int16_t mode = 0; mode < 4; ++mode) {
            for (int16_t gain = 0; gain < 2; ++gain, ++configuration) {
                auto filter = makeInstance(*library, kBlock);
                ASSERT_TRUE(filter);
                filter->open();
                float* input = filter->buffer(korvane::Input);
                float* cutoff = filter->buffer(korvane::Cutoff);
                float* resonance = filter->buffer(korvane::Resonance);
                for (int32_t n = 0; n < kBlock; ++n) {
                    // Every seventh sample is exactly zero and the others lie between 0.152 and
                    // 0.25, so zeros keep turning up without a lasting silence.
                    input[n] = n % 7 == 0 ? 0.0f : 0.25f - 0.002f * static_cast<float>(n % 50);
                    // Modes 1 and 3 get values near 0.5, the others values near 100. The small
                    // ramp of period 9 keeps the control moving.
                    cutoff[n] = (mode == 1 || mode == 3 ? 0.5f : 100.0f) + 0.001f * static_cast<float>(n % 9);
                    resonance[n] = 0.3f + 0.01f * static_cast<float>(n % 5);
                }
                filter->setList(korvane::FilterType, type);
                filter->setList(korvane::InputMode, mode);
                filter->setList(korvane::GainCompensation, gain);
                // The counter equals type * 8 + mode * 2 + gain, so the remainder is mode * 2 +
                // gain: mode 3 with gain 1 gives 7. Each response thus meets all eight stage
                // settings.
                filter->setList(korvane::FilterStages, static_cast<int16_t>(configuration % 8));
                // Declared after the filter, so it is destroyed first and the instance's teardown
                // is not counted.
                CountedScope scope(counts);
                for (int32_t pin : {korvane::FilterType, korvane::InputMode, korvane::GainCompensation,
                                    korvane::FilterStages}) {
                    filter->sendPinStatus(pin, PinState::Once);
                }
                filter->sendPinStatus(korvane::Input, PinState::Running);
                filter->sendPinStatus(korvane::Cutoff, PinState::Running);
                for (int32_t split : splits) {
                    // Only whole splits run: 61 makes four calls and leaves the last 12 samples, 3
                    // makes 85 calls and leaves one.
                    for (int32_t offset = 0; offset + split <= kBlock; offset += split) filter->process(offset, split);
                }
                for (int32_t n = 0; n < kBlock; ++n) input[n] = 0.0f; // into processWaiting and through it
                for (int i = 0; i < 4; ++i) filter->process(0, kBlock);
                filter->sendPinStatus(korvane::Input, PinState::Stopped); // processTail, then sleep
                for (int i = 0; i < 2; ++i) filter->process(0, kBlock);
            }
        }
    }
    expectQuiet(counts);
}

// Once filtering with steady controls, a process call asks the host for nothing.
TEST(QuietAudioPath, SteadyFilteringSendsNoHostRequest) {
    auto library = load("korvane");
    ASSERT_TRUE(library);
    auto filter = makeInstance(*library, 256);
    ASSERT_TRUE(filter);
    filter->open();
    float* input = filter->buffer(korvane::Input);
    for (int32_t n = 0; n < 256; ++n) {
        // Never zero, so no sample counts as silence and the filter keeps running.
        input[n] = n % 2 == 0 ? 0.5f : -0.5f;
        filter->buffer(korvane::Cutoff)[n] = 100.0f;
        filter->buffer(korvane::Resonance)[n] = 0.2f;
    }
    filter->setList(korvane::FilterStages, 7);
    filter->sendPinStatus(korvane::FilterStages, PinState::Once);
    filter->sendPinStatus(korvane::Input, PinState::Running);
    filter->sendPinStatus(korvane::Cutoff, PinState::Running);
    // The first block takes in the new settings; whatever was requested up to here is dropped
    // before the measured calls.
    filter->process(0, 256);
    filter->clearRequests();
    for (int32_t split : {1, 3, 64, 256}) {
        for (int32_t offset = 0; offset + split <= 256; offset += split) ASSERT_TRUE(filter->process(offset, split));
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(filter->requests().empty()) << filter->requests().size() << " requests, the first with opcode "
                                            << filter->requests().front().opcode;
}
