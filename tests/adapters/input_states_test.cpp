// SPDX-License-Identifier: MIT
// The input states a host reports from the data it feeds, and where it cuts its
// runs into process calls: the one rule nqhost render and the plugin adapters share.
#include "host/library/input_states.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// "[begin,end) ", appended piece by piece: GCC 12 warns of an overlapping copy in
// the concatenated form.
std::string callText(int64_t begin, int64_t end) {
    std::string text = "[";
    text += std::to_string(begin);
    text += ",";
    text += std::to_string(end);
    text += ") ";
    return text;
}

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
                    trace += callText(runStart + start, runStart + start + count);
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
    // With a block of 4, 0.5 held for six samples counts 1 to 4 on samples 0 to 3, and sample 4,
    // the fifth equal one, stops the input. Four equal samples followed by a change therefore
    // never stop it. In the zeros case the block is 2, so treating 0.0 and -0.0 as equal would
    // stop the input at sample 2.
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
        // The run covers all the samples, so the cuts in the expected traces come from the call
        // size and the state changes alone, not from run ends.
        EXPECT_EQ(follow(c.samples, c.blockSize, c.callSize, static_cast<int64_t>(c.samples.size())), c.expected)
            << c.name;
    }
}

TEST(InputStates, StatesFallOnTheSameSamplesWhateverTheRunLengths) {
    const std::vector<float> samples = held({{0.1f, 3}, {0.0f, 40}, {0.3f, 1}, {0.0f, 17}, {0.7f, 9}});
    const std::string whole = follow(samples, 16, 16, 1, false);
    // The zeros start at sample 3 and stop the input 16 samples later, at 19. The single 0.3 at 43
    // restarts it, and the 17 zeros from 44 are just enough to stop it at 60. The last nine
    // samples are too few for another stop.
    EXPECT_EQ(whole, "R@0 S@19 R@43 S@60 R@61 ");
    // Most of these lengths split the holds across runs, while 100 exceeds the 70 samples and
    // gives one run.
    for (const int64_t runLength : {2, 3, 7, 16, 17, 100}) {
        EXPECT_EQ(follow(samples, 16, 16, runLength, false), whole) << "runs of " << runLength;
    }
}

// The rule read sample by sample, as its definition says: the oracle for the scanning
// follower. Traces "i:R@n" for input i's state before sample n and "[a,b)" per call.
std::string followSampleBySample(const std::vector<std::vector<float>>& inputs, int32_t blockSize, int32_t callSize) {
    struct Held {
        bool started = false;
        uint32_t bits = 0;
        int32_t count = 0;
        bool streaming = false;
    };
    std::vector<Held> held(inputs.size());
    std::string trace;
    int64_t start = 0;
    const auto frames = static_cast<int64_t>(inputs.front().size());
    for (int64_t n = 0; n < frames; ++n) {
        if (n - start >= callSize) {
            trace += callText(start, n);
            start = n;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            Held& h = held[i];
            const uint32_t bits = std::bit_cast<uint32_t>(inputs[i][static_cast<size_t>(n)]);
            const char* due = nullptr;
            if (!h.started || bits != h.bits) {
                if (!h.streaming) due = "R";
                h = Held{true, bits, 1, true};
            } else if (h.count < blockSize) {
                ++h.count;
            } else if (h.streaming) {
                h.streaming = false;
                due = "S";
            }
            if (due == nullptr) continue;
            if (n > start) {
                trace += callText(start, n);
                start = n;
            }
            trace += std::to_string(i) + ":" + due + "@" + std::to_string(n) + " ";
        }
    }
    if (frames > start) trace += callText(start, frames);
    return trace;
}

// The same inputs through followRun in runs of `runLength`; each run starts its calls
// afresh, so calls are traced only when asked.
std::string followInRuns(const std::vector<std::vector<float>>& inputs, int32_t blockSize, int32_t callSize,
                         int64_t runLength, bool calls) {
    std::vector<InputStateFollower> followers(inputs.size(), InputStateFollower(InputFeed::Data, blockSize));
    std::string trace;
    const auto frames = static_cast<int64_t>(inputs.front().size());
    int64_t called = 0;
    for (int64_t runStart = 0; runStart < frames; runStart += runLength) {
        const int64_t length = std::min(runLength, frames - runStart);
        followRun(
            followers, length, callSize, [](size_t) { return 0.0f; },
            [&](size_t i) { return inputs[i].data() + runStart; },
            [&](size_t i, PinState state) {
                trace += std::to_string(i) + (state == PinState::Running ? ":R@" : ":S@") + std::to_string(called) + " ";
            },
            [&](int64_t start, int64_t count) {
                if (calls) trace += callText(runStart + start, runStart + start + count);
                called = runStart + start + count;
            });
    }
    return trace;
}

// Keeps the state items: "0:R@0 [0,4) 0:S@4 " becomes "0:R@0 0:S@4 ". Each item must end in a
// space, as both tracers write them; without one, `find` returns npos and `end + 1` wraps to 0,
// sending the loop back to the start.
std::string withoutCalls(const std::string& trace) {
    std::string states;
    for (size_t at = 0; at < trace.size();) {
        const size_t end = trace.find(' ', at);
        if (trace[at] != '[') states += trace.substr(at, end + 1 - at);
        at = end + 1;
    }
    return states;
}

// Signals made of the stretches that decide states: noise, values held for about the
// block size, equal neighbours, signed zeros, stretches across chunk and run edges.
std::vector<float> stretches(std::mt19937& random, int32_t blockSize, size_t frames) {
    std::vector<float> samples;
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> around(-2, 2);
    while (samples.size() < frames) {
        switch (kind(random)) {
        case 0:
            // The bound is drawn again before each sample, so the stretch ends at the first draw
            // that does not exceed `n`. It is at least one sample long.
            for (int n = 0; n < 1 + static_cast<int>(random() % 40); ++n) samples.push_back(noise(random));
            break;
        // The length lies within two of the block size, on both sides of the stopping point. The
        // floor of 1 matters for blocks of 1 and 2, where the sum can be zero or negative.
        case 1: samples.insert(samples.end(), static_cast<size_t>(std::max(1, blockSize + around(random))), noise(random)); break;
        case 2: samples.insert(samples.end(), 2, noise(random)); break;
        case 3: samples.insert(samples.end(), {0.0f, -0.0f, 0.0f, 0.0f}); break;
        case 4: samples.insert(samples.end(), static_cast<size_t>(3 * blockSize + 17), 0.5f); break;
        // Repeating the last value lengthens the previous stretch, which can carry a hold that was
        // too short past the block size.
        default: samples.insert(samples.end(), static_cast<size_t>(1 + random() % 20), samples.empty() ? 0.0f : samples.back());
        }
    }
    // The last stretch may overshoot, so it is cut to give all inputs the same length; both
    // tracers take the frame count from the first input.
    samples.resize(frames);
    return samples;
}

TEST(InputStates, ScanningFindsTheStatesTheSampleBySampleRuleFinds) {
    std::mt19937 random(18);
    for (const int32_t blockSize : {1, 2, 5, 16, 17, 64}) {
        for (int trial = 0; trial < 12; ++trial) {
            const size_t inputCount = 1 + static_cast<size_t>(trial % 3);
            std::vector<std::vector<float>> inputs;
            for (size_t i = 0; i < inputCount; ++i) inputs.push_back(stretches(random, blockSize, 700));
            const int32_t callSize = std::max(1, blockSize - trial % 2);
            const std::string expected = followSampleBySample(inputs, blockSize, callSize);
            EXPECT_EQ(followInRuns(inputs, blockSize, callSize, 700, true), expected)
                << "block " << blockSize << ", trial " << trial;
            for (const int64_t runLength : {1, 3, 16, 33, 64, 65, 256}) {
                EXPECT_EQ(followInRuns(inputs, blockSize, callSize, runLength, false), withoutCalls(expected))
                    << "block " << blockSize << ", trial " << trial << ", runs of " << runLength;
            }
        }
    }
}

TEST(InputStates, AnUnfedDataInputIsSilence) {
    std::vector<InputStateFollower> inputs{InputStateFollower(InputFeed::Data, 8)};
    std::string trace;
    for (const int64_t frames : {5, 5, 5}) {
        // The null data pointer stands for an input nobody feeds. The third run reports no state,
        // because the input stopped in the second and silence goes on unchanged.
        followRun(
            inputs, frames, 8, [](size_t) { return 0.0f; }, [](size_t) { return nullptr; },
            [&](size_t, PinState state) { trace += state == PinState::Running ? "R " : "S "; },
            [&](int64_t start, int64_t count) { trace += std::to_string(start) + "+" + std::to_string(count) + " "; });
    }
    // Silence streams at its first sample and stops after the block size: sample 8 is
    // the second run's sample 3.
    EXPECT_EQ(trace, "R 0+5 0+3 S 3+2 0+5 ");
}

TEST(InputStates, ControlsReportOnceAndAbsentInputsStoppedOnce) {
    std::vector<InputStateFollower> inputs{InputStateFollower(InputFeed::Control, 64),
                                           InputStateFollower(InputFeed::Absent, 64)};
    // The rows share the followers and depend on their order: a control reports when its value
    // differs from the previous row's, with -0.0 and 0.0 counted as different. The absent input
    // reports S in the first row and nothing later, though its value moves from 5 to 6 to 7.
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
