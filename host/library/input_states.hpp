// SPDX-License-Identifier: MIT
// The streaming state a host reports for each input it feeds, decided from the data
// alone, so that every host that follows it (nqhost render, the plugin adapters)
// tells a module the same thing at the same sample whatever the lengths of its runs.
//
// - A sample input fed with data reports Running at its first sample, Stopped once it
//   has held one value (by bits) for at least the block size, and Running again at its
//   first change. Two equal neighbours never flip a state; only a held stretch does.
// - A value the host sets between runs (a control) reports Once at the first run and
//   at the start of every run in which it differs from the last one reported.
// - An optional input nobody feeds reports Stopped once, at the first run, holding its
//   default.
// A run is cut into process calls of at most the call size, and also at every sample
// where a state is due, so the event reaches the module before that sample.
#pragma once

#include "abi/codes.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

enum class InputFeed : int32_t { Data, Control, Absent };

class InputStateFollower {
public:
    InputStateFollower(InputFeed kind, int32_t blockSize) : feed(kind), heldLimit(std::max(blockSize, 1)) {}

    InputFeed kind() const { return feed; }

    // A data input: the state due at this sample (before it is processed), if any.
    std::optional<PinState> atSample(float sample) {
        const uint32_t bits = std::bit_cast<uint32_t>(sample);
        if (!started || bits != heldBits) {
            const bool wasStreaming = started && state == PinState::Running;
            started = true;
            heldBits = bits;
            heldCount = 1;
            state = PinState::Running;
            return wasStreaming ? std::nullopt : std::optional<PinState>(PinState::Running);
        }
        if (heldCount < heldLimit) ++heldCount;
        else if (state == PinState::Running) {
            state = PinState::Stopped;
            return state;
        }
        return std::nullopt;
    }

    // A control or an absent input: the state due at the start of a run with this value.
    std::optional<PinState> atRun(float value) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        if (started && (feed == InputFeed::Absent || bits == heldBits)) return std::nullopt;
        started = true;
        heldBits = bits;
        return feed == InputFeed::Absent ? PinState::Stopped : PinState::Once;
    }

private:
    InputFeed feed;
    int32_t heldLimit;
    int32_t heldCount = 0;
    uint32_t heldBits = 0;
    bool started = false;
    PinState state = PinState::Stopped;
};

// Runs `frames` samples for a set of inputs. `value(i)` is input i's value for this
// run (controls and absent inputs), `sample(i, n)` its sample n of the run (data
// inputs); `report(i, state)` delivers a state, `process(start, count)` one call.
// Allocates nothing.
template <class Value, class Sample, class Report, class Process>
void followRun(std::vector<InputStateFollower>& inputs, int64_t frames, int32_t callSize, Value value, Sample sample,
               Report report, Process process) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].kind() == InputFeed::Data) continue;
        if (const std::optional<PinState> due = inputs[i].atRun(value(i))) report(i, *due);
    }
    int64_t start = 0;
    for (int64_t n = 0; n < frames; ++n) {
        if (n - start >= callSize) {
            process(start, n - start);
            start = n;
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].kind() != InputFeed::Data) continue;
            if (const std::optional<PinState> state = inputs[i].atSample(sample(i, n))) {
                if (n > start) {
                    process(start, n - start);
                    start = n;
                }
                report(i, *state);
            }
        }
    }
    if (frames > start) process(start, frames - start);
}
