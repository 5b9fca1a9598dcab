// SPDX-License-Identifier: MIT
// The input states a host reports from the data it feeds, and where it cuts its
// runs into process calls: the one rule nqhost render and the plugin adapters share.
#include "input_states.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs `samples` of one data input through the rule in runs of `runLength`, and
// traces the states at their sample ("R@0 S@4") and, with `calls`, the process calls.
std::string follow(const std::vector<float>& samples, int32_t blockSize, int32_t callSize, int64_t runLength,
                   bool calls = true) {
    std::vector<InputStateFollower> inputs{InputStateFollower(InputFeed::Data, blockSize)};
    std::string trace;
    const char* names[] = {"S", "O", "R"};
    for (int64_t runStart = 0; runStart < static_cast<int64_t>(samples.size()); runStart += runLength) {
        const int64_t frames = std::min<int64_t>(runLength, static_cast<int64_t>(samples.size()) - runStart);
        int64_t called = runStart;
        followRun(
            inputs, frames, callSize, [](size_t) { return 0.0f; },
            [&](size_t) { return samples.data() + runStart; },
            [&](size_t, PinState state) {
                trace += std::string(names[static_cast<int>(state)]) + "@" + std::to_string(called) + " ";
            },
            [&](int64_t start, int64_t count) {
                if (calls) {
                    trace += "[" + std::to_string(runStart + start) + "," + std::to_string(runStart + start + count) + ") ";
                }
                called = runStart + start + count;
            });
    }
    return trace;
}

std::vector<float> held(std::initializer_list<std::pair<float, int>> parts) {
    std::vector<float> samples;
    for (const auto& [value, count] : parts) samples.insert(samples.end(), static_cast<size_t>(count), value);
    return samples;
}

TEST(InputStates, DataInputsFollowTheirDataWithHysteresis) {
    const struct {
        const char* name;
        std::vector<float> samples;
        int32_t blockSize, callSize;
        std::string expected;
    } cases[] = {
        {"a changing input streams and runs in calls of the call size",
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 4, 3, "R@0 [0,3) [3,6) [6,7) "},
        {"equal neighbours never flip the state", {0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3f, 0.4f}, 4, 8, "R@0 [0,7) "},
        {"a value held for the block size stops, and its first change streams again",
         held({{0.5f, 6}, {0.25f, 3}}), 4, 8, "R@0 [0,4) S@4 [4,6) R@6 [6,9) "},
        {"held for one sample less than the block stays streaming", held({{0.5f, 4}, {0.25f, 2}}), 4, 8, "R@0 [0,6) "},
        {"zero and negative zero are two values", {0.0f, -0.0f, 0.0f, -0.0f, 0.0f}, 2, 8, "R@0 [0,5) "},
        {"a state due at a call boundary starts the call", held({{1.0f, 8}}), 4, 4, "R@0 [0,4) S@4 [4,8) "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.samples, c.blockSize, c.callSize, static_cast<int64_t>(c.samples.size())), c.expected)
            << c.name;
    }
}

TEST(InputStates, StatesFallOnTheSameSamplesWhateverTheRunLengths) {
    const std::vector<float> samples = held({{0.1f, 3}, {0.0f, 40}, {0.3f, 1}, {0.0f, 17}, {0.7f, 9}});
    const std::string whole = follow(samples, 16, 16, 1, false);
    EXPECT_EQ(whole, "R@0 S@19 R@43 S@60 R@61 ");
    for (const int64_t runLength : {2, 3, 7, 16, 17, 100}) {
        EXPECT_EQ(follow(samples, 16, 16, runLength, false), whole) << "runs of " << runLength;
    }
}

TEST(InputStates, ControlsReportOnceAndAbsentInputsStoppedOnce) {
    std::vector<InputStateFollower> inputs{InputStateFollower(InputFeed::Control, 64),
                                           InputStateFollower(InputFeed::Absent, 64)};
    const struct {
        float control, absent;
        std::string expected;
    } runs[] = {
        {1.0f, 5.0f, "0:O 1:S "}, {1.0f, 5.0f, ""}, {2.0f, 6.0f, "0:O "}, {2.0f, 7.0f, ""}, {-0.0f, 7.0f, "0:O "},
        {0.0f, 7.0f, "0:O "},
    };
    for (const auto& run : runs) {
        std::string trace;
        followRun(
            inputs, 10, 64, [&](size_t i) { return i == 0 ? run.control : run.absent; },
            [](size_t) { return nullptr; },
            [&](size_t i, PinState state) { trace += std::to_string(i) + (state == PinState::Once ? ":O " : ":S "); },
            [](int64_t, int64_t) {});
        EXPECT_EQ(trace, run.expected) << "control " << run.control;
    }
}

} // namespace
