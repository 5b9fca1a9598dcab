// SPDX-License-Identifier: MIT
// The three process functions as the host sees them: call sizes and the control
// phase across calls, silence and tail counts with their exact call numbers, the
// output zero rule, and the choices for out-of-range values.
#include "korvane_host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace korvane;

constexpr int32_t kLength = 2048;

struct Scene {
    float cutoff = 100.0f, resonance = 0.1f;
    int16_t type = 0;
    std::optional<int16_t> stageChoice; // none: the constructor's two stages
    float sampleRate = 44100.0f;
};

std::unique_ptr<ModuleInstance> filteringInstance(const Scene& scene, const std::vector<float>& input,
                                                  HostOptions options = {}) {
    auto instance = openInstance(scene.sampleRate, options);
    if (!instance) return nullptr;
    fill(*instance, Cutoff, scene.cutoff, kLength);
    fill(*instance, Resonance, scene.resonance, kLength);
    std::copy(input.begin(), input.end(), instance->buffer(Input));
    instance->setList(FilterType, scene.type);
    if (scene.stageChoice) {
        instance->setList(FilterStages, *scene.stageChoice);
        instance->sendPinStatus(FilterStages, PinState::Running);
    }
    startFiltering(*instance);
    return instance;
}

std::vector<float> runCalls(ModuleInstance& instance, const std::vector<int32_t>& calls) {
    int32_t offset = 0;
    for (int32_t size : calls) {
        instance.process(offset, size);
        offset += size;
    }
    return std::vector<float>(instance.buffer(Output), instance.buffer(Output) + offset);
}

int32_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<int32_t>(i);
    }
    return -1;
}

// A cutoff spike at one sample reaches the coefficients only if that sample's control
// phase is 0; in a group it then serves the whole group, one at a time only itself on.
TEST(Processing, ControlsAreCheckedOncePerFourSamplesWithThePhaseCarriedAcrossCalls) {
    struct Row {
        std::vector<int32_t> calls;
        int32_t spikeAt, firstChanged; // -1: output identical to the unspiked run
    };
    const Row rows[] = {
        {{3, 4}, 0, 0},   {{3, 4}, 1, -1},  {{3, 4}, 3, -1},  {{3, 4}, 4, 3},   {{3, 4}, 5, -1},
        {{4, 4}, 4, 4},   {{4, 4}, 5, -1},  {{5, 3}, 4, 4},   {{5, 3}, 6, -1},  {{0, 5, 0, 3}, 4, 4},
        {{1, 1, 1, 1, 1, 1}, 4, 4}, {{1, 1, 1, 1, 1, 1}, 2, -1}, {{2, 8}, 4, 2}, {{2, 8}, 8, 6}, {{2, 8}, 7, -1},
    };
    const std::vector<float> input = noise(16, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(row.calls) << " spike at " << row.spikeAt);
        auto plain = filteringInstance({}, input);
        auto spiked = filteringInstance({}, input);
        ASSERT_TRUE(plain && spiked);
        spiked->buffer(Cutoff)[row.spikeAt] = 300.0f;
        EXPECT_EQ(firstDifference(runCalls(*plain, row.calls), runCalls(*spiked, row.calls)), row.firstChanged);
    }
}

TEST(Processing, ACallOfZeroSamplesWritesNothing) {
    auto instance = filteringInstance({}, noise(16, 3));
    ASSERT_TRUE(instance);
    fill(*instance, Output, 7.0f, 16);
    instance->clearRequests();
    instance->process(4, 0);
    EXPECT_EQ(instance->buffer(Output)[4], 7.0f);
    EXPECT_TRUE(instance->requests().empty());

    auto waiting = openInstance();
    ASSERT_TRUE(waiting);
    fill(*waiting, Output, 7.0f, 16);
    fill(*waiting, Input, 0.5f, 16);
    waiting->clearRequests();
    waiting->process(4, 0);
    EXPECT_EQ(waiting->buffer(Output)[4], 7.0f);
    EXPECT_TRUE(waiting->requests().empty());
}

// Silent output counts one per group of four and one per single sample; the count
// passing the block size installs processWaiting at the end of that call.
TEST(Processing, SilenceInstallsWaitingAtTheEndOfTheCallThatPassesOneBlock) {
    struct Row {
        int32_t callSize, installingCall;
    };
    const Row rows[] = {{1, 1025}, {1024, 5}, {3, 342}, {5, 513}, {256, 17}};
    for (const Row& row : rows) {
        auto instance = filteringInstance({}, std::vector<float>(kLength, 0.0f));
        ASSERT_TRUE(instance);
        instance->clearRequests();
        int32_t installedAt = 0;
        for (int32_t call = 1; call <= row.installingCall + 2 && installedAt == 0; ++call) {
            instance->process(0, row.callSize);
            if (instance->count(HostRequest::ProcessFunctionChanged) > 0) installedAt = call;
        }
        EXPECT_EQ(installedAt, row.installingCall) << "calls of " << row.callSize;
    }
}

// The count survives a pin change that installs processFilter, so even an empty call
// goes straight back to waiting.
TEST(Processing, AnEmptyFilterCallAfterLongSilenceReturnsToWaiting) {
    auto instance = filteringInstance({}, std::vector<float>(kLength, 0.0f));
    ASSERT_TRUE(instance);
    const ProcessEntry filter = instance->record()->process;
    for (int32_t call = 0; call < 5; ++call) instance->process(0, 1024);
    const ProcessEntry waiting = instance->record()->process;
    ASSERT_NE(waiting, filter);
    instance->sendPinStatus(Cutoff, PinState::Running);
    ASSERT_EQ(instance->record()->process, filter);
    instance->clearRequests();
    instance->process(0, 0);
    EXPECT_EQ(instance->count(HostRequest::ProcessFunctionChanged), 1);
    EXPECT_EQ(instance->record()->process, waiting);
}

TEST(Processing, WaitingFiltersFromTheFirstNonZeroSampleWithClearedStages) {
    const std::vector<float> signal = noise(62, 11);
    std::vector<float> delayed = {0.0f, 0.0f};
    delayed.insert(delayed.end(), signal.begin(), signal.end());

    auto waiting = filteringInstance({}, noise(256, 5));
    ASSERT_TRUE(waiting);
    waiting->process(0, 256); // memories hold the noise
    std::copy(delayed.begin(), delayed.end(), waiting->buffer(Input));
    fill(*waiting, Output, 9.0f, 64);
    waiting->sendPinStatus(Input, PinState::Running);
    waiting->clearRequests();
    waiting->process(0, 64);
    EXPECT_EQ(waiting->count(HostRequest::ProcessFunctionChanged), 1);

    auto fresh = filteringInstance({}, signal);
    ASSERT_TRUE(fresh);
    fresh->process(0, 62);
    EXPECT_EQ(bitsOf(waiting->buffer(Output)[0]), 0u);
    EXPECT_EQ(bitsOf(waiting->buffer(Output)[1]), 0u);
    for (int32_t i = 0; i < 62; ++i) ASSERT_EQ(bitsOf(waiting->buffer(Output)[i + 2]), bitsOf(fresh->buffer(Output)[i])) << i;
}

TEST(Processing, TailWritesZerosThenReportsOnceAndSleepsOnEveryLaterCall) {
    HostOptions options;
    options.callWhileAsleep = true;
    auto instance = openInstance(44100.0f, options);
    ASSERT_TRUE(instance);
    instance->sendPinStatus(Resonance, PinState::Running); // input not streaming: tail of 1024
    fill(*instance, Input, 0.5f, 256);
    for (int32_t call = 1; call <= 6; ++call) {
        fill(*instance, Output, 3.0f, 256);
        instance->setSampleClock(1000 * call);
        instance->clearRequests();
        instance->process(0, 256);
        for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(bitsOf(instance->buffer(Output)[i]), 0u) << call;
        if (call < 4) {
            EXPECT_TRUE(instance->requests().empty()) << call;
            continue;
        }
        ASSERT_EQ(instance->requests().size(), 3u) << call;
        EXPECT_TRUE(instance->requests()[0].is(HostRequest::GetSampleClock));
        EXPECT_TRUE(instance->requests()[1].is(HostRequest::TransmitPinStatus));
        EXPECT_EQ(instance->requests()[1].index, Output);
        EXPECT_EQ(instance->requests()[1].value, int32_t(PinState::Once));
        EXPECT_EQ(instance->requests()[1].ptr, 1000 * call);
        EXPECT_TRUE(instance->requests()[2].is(HostRequest::Sleep));
    }
}

// Near Nyquist the low-pass passes a constant input almost unchanged; at 1 Hz two
// stages scale it by less than 1e-15. Zeros and subnormals of either sign leave as
// +0.0 and count as silence: five blocks of them end in processWaiting.
TEST(Processing, ZeroAndSubnormalOutputsAreWrittenAsPositiveZeroAndCountAsSilence) {
    struct Row {
        float cutoff, input;
        bool silent;
    };
    const Row rows[] = {
        {1e6f, -1e-40f, true}, {1e6f, 1e-40f, true}, {1e6f, -1.4e-45f, true}, {1e6f, -1e-36f, false},
        {0.1f, -1e-30f, true}, // below half the smallest subnormal: narrows to -0.0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "cutoff " << row.cutoff << " input " << row.input);
        Scene scene;
        scene.cutoff = row.cutoff;
        const bool nearNyquist = row.cutoff > 1.0f;
        const int32_t length = nearNyquist ? 1024 : 4;
        auto instance = filteringInstance(scene, std::vector<float>(length, row.input));
        ASSERT_TRUE(instance);
        instance->clearRequests();
        for (int32_t call = 0; call < (nearNyquist ? 5 : 1); ++call) {
            instance->process(0, length);
            for (int32_t i = 0; i < length; ++i) {
                ASSERT_EQ(bitsOf(instance->buffer(Output)[i]) == 0u, row.silent) << call << " " << i;
            }
        }
        if (nearNyquist) {
            EXPECT_EQ(instance->count(HostRequest::ProcessFunctionChanged), row.silent ? 1 : 0);
        }
    }
}

TEST(Processing, ANaNControlSampleLeavesTheOutputAsIfItNeverCame) {
    const std::vector<float> input = noise(64, 21);
    auto plain = filteringInstance({}, input);
    auto poisoned = filteringInstance({}, input);
    ASSERT_TRUE(plain && poisoned);
    poisoned->buffer(Cutoff)[8] = std::numeric_limits<float>::quiet_NaN();
    poisoned->buffer(Resonance)[20] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> expected = runCalls(*plain, {64});
    const std::vector<float> got = runCalls(*poisoned, {64});
    EXPECT_EQ(firstDifference(expected, got), -1);
    for (float y : got) ASSERT_TRUE(std::isfinite(y));
}

// The first output of an impulse is b0^stages; one stage gives b0 itself.
TEST(Processing, StoredStageIndicesOutsideTheListAreHeldToOneAndEightStages) {
    std::vector<float> impulse(4, 0.0f);
    impulse[0] = 1.0f;
    const auto firstOutput = [&](int16_t choice) {
        Scene scene;
        scene.stageChoice = choice;
        auto instance = filteringInstance(scene, impulse);
        instance->process(0, 4);
        return static_cast<double>(instance->buffer(Output)[0]);
    };
    const double b0 = firstOutput(0);
    ASSERT_GT(b0, 0.0);
    ASSERT_LT(b0, 0.1);
    const struct { int16_t choice; int stages; } rows[] = {
        {-5, 1}, {-32768, 1}, {0, 1}, {1, 2}, {3, 4}, {7, 8}, {8, 8}, {300, 8}, {32767, 8}};
    for (const auto& row : rows) {
        EXPECT_NEAR(std::log(firstOutput(row.choice)) / std::log(b0), row.stages, 1e-3) << row.choice;
    }
}

TEST(Processing, ASampleRateThatIsNotPositiveAndFiniteFiltersAsAt44100) {
    const std::vector<float> input = noise(256, 9);
    auto reference = filteringInstance({}, input);
    ASSERT_TRUE(reference);
    const std::vector<float> expected = runCalls(*reference, {256});
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        Scene scene;
        scene.sampleRate = rate;
        auto instance = filteringInstance(scene, input);
        ASSERT_TRUE(instance);
        EXPECT_EQ(firstDifference(expected, runCalls(*instance, {256})), -1) << rate;
    }
}

} // namespace

namespace {

bool allFinite(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float y) { return std::isfinite(y); });
}

// Finite inputs never give an infinite or NaN output, however far they push the cascade.
TEST(Processing, FiniteInputsGiveFiniteOutputsAtTheEdges) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    std::vector<float> largest(kLength, kLargest), alternating(kLength);
    for (int32_t i = 0; i < kLength; ++i) alternating[i] = (i & 1) != 0 ? -1.0f : 1.0f;
    struct Case {
        const char* what;
        Scene scene;
        const std::vector<float>& input;
    };
    Scene atNyquist;
    atNyquist.cutoff = 1e30f; // designed at the Nyquist frequency, where the damping comes out near 0
    Scene absurdRate;
    absurdRate.sampleRate = kLargest;
    Scene absurdQ;
    absurdQ.resonance = 1e30f;
    const Case cases[] = {
        {"largest input", Scene{}, largest},
        {"largest input at Nyquist", atNyquist, largest},
        {"alternating input at Nyquist", atNyquist, alternating},
        {"largest input at the largest sample rate", absurdRate, largest},
        {"largest input with an absurd Q", absurdQ, largest},
    };
    for (const Case& c : cases) {
        auto instance = filteringInstance(c.scene, c.input);
        ASSERT_TRUE(instance);
        std::vector<float> got;
        for (int call = 0; call < 8; ++call) got = runCalls(*instance, {kLength});
        EXPECT_TRUE(allFinite(got)) << c.what;
    }
}

// A cutoff that jumps between its extremes at every control check would pump the
// cascade past the double range; it starts again from silence instead.
TEST(Processing, ACutoffJumpingBetweenExtremesKeepsTheOutputFinite) {
    auto instance = filteringInstance({}, std::vector<float>(kLength, 0.5f));
    ASSERT_TRUE(instance);
    for (int32_t i = 0; i < kLength; ++i) instance->buffer(Cutoff)[i] = (i & 4) != 0 ? 1e30f : -1e30f;
    for (int call = 0; call < 16; ++call) EXPECT_TRUE(allFinite(runCalls(*instance, {kLength}))) << call;
}

// One NaN input sample used to stay in the recursion and keep every later output NaN.
TEST(Processing, ANaNInputSampleDoesNotOutlastItsCall) {
    const std::vector<float> input = noise(kLength, 5);
    auto instance = filteringInstance({}, input);
    ASSERT_TRUE(instance);
    instance->buffer(Input)[10] = std::numeric_limits<float>::quiet_NaN();
    runCalls(*instance, {kLength});
    instance->buffer(Input)[10] = input[10];
    EXPECT_TRUE(allFinite(runCalls(*instance, {kLength})));
}

} // namespace
