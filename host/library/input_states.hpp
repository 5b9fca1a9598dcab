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
//
// A data input is not followed sample by sample: between two states it is scanned for
// the one sample that matters (the first that differs from the held value, or the
// first equal neighbour of a changing stretch), in chunks the compiler vectorizes; a
// run too short for a streaming input to stop in is read from its end instead, for
// where its last value starts.
#pragma once

#include "abi/codes.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

enum class InputFeed : int32_t { Data, Control, Absent };

namespace input_scan {

// Four samples' bits, for the chunked searches: GCC's vector type, so that every
// target gets SSE2 compares where its loop vectorizer would not take the early exit.
using Lanes = uint32_t __attribute__((vector_size(16)));
constexpr int64_t kChunk = 16;

inline Lanes lanesAt(const float* samples, int64_t n) {
    Lanes lanes;
    std::memcpy(&lanes, samples + n, sizeof lanes);
    return lanes;
}

inline bool anyLaneSet(Lanes lanes) {
    uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Sample n by bits; null samples are silence.
inline uint32_t bitsAt(const float* samples, int64_t n) {
    return samples != nullptr ? std::bit_cast<uint32_t>(samples[n]) : 0u;
}

// Whether any of the kChunk samples from `at` differs from `bits`.
inline bool differsInChunk(const float* samples, int64_t at, uint32_t bits) {
    Lanes differs{};
    for (int64_t k = 0; k < kChunk; k += 4) differs |= lanesAt(samples, at + k) ^ bits;
    return anyLaneSet(differs);
}

// The first n in [from, to) whose bits differ from `bits`, or `to`.
inline int64_t firstOther(const float* samples, int64_t from, int64_t to, uint32_t bits) {
    if (samples == nullptr) return bits == 0u ? to : std::min(from, to);
    int64_t n = from;
    for (; n + kChunk <= to; n += kChunk) {
        if (differsInChunk(samples, n, bits)) break;
    }
    // The rest, as one chunk overlapping the last one searched, when there is room.
    if (n + kChunk > to && to - from >= kChunk && !differsInChunk(samples, to - kChunk, bits)) return to;
    for (; n < to; ++n) {
        if (std::bit_cast<uint32_t>(samples[n]) != bits) return n;
    }
    return to;
}

// The first n in [from, to), to > from, from which every sample equals the last one
// by bits: where the last stretch of one value starts. Searched from the end, so that
// a changing input costs one comparison.
inline int64_t lastStretchStart(const float* samples, int64_t from, int64_t to) {
    if (samples == nullptr) return from;
    const uint32_t bits = std::bit_cast<uint32_t>(samples[to - 1]);
    int64_t n = to - 1;
    if (n > from && std::bit_cast<uint32_t>(samples[n - 1]) != bits) return n;
    for (; n - kChunk >= from; n -= kChunk) {
        if (differsInChunk(samples, n - kChunk, bits)) break;
    }
    for (; n > from; --n) {
        if (std::bit_cast<uint32_t>(samples[n - 1]) != bits) return n;
    }
    return from;
}

// The first n in [from, to - 1) whose sample equals the next one by bits, or to - 1.
inline int64_t firstEqualPair(const float* samples, int64_t from, int64_t to) {
    if (samples == nullptr) return std::min(from, to - 1);
    const auto pairIn = [&](int64_t at) {
        Lanes equal{};
        for (int64_t k = 0; k < kChunk; k += 4) {
            equal |= reinterpret_cast<Lanes>(lanesAt(samples, at + k) == lanesAt(samples, at + k + 1));
        }
        return anyLaneSet(equal);
    };
    int64_t n = from;
    for (; n + kChunk + 1 <= to; n += kChunk) {
        if (pairIn(n)) break;
    }
    if (n + kChunk + 1 > to && to - from >= kChunk + 1 && !pairIn(to - kChunk - 1)) return to - 1;
    for (; n + 1 < to; ++n) {
        if (std::bit_cast<uint32_t>(samples[n]) == std::bit_cast<uint32_t>(samples[n + 1])) return n;
    }
    return to - 1;
}

} // namespace input_scan

class InputStateFollower {
public:
    InputStateFollower(InputFeed kind, int32_t blockSize) : feed(kind), heldLimit(std::max(blockSize, 1)) {}

    InputFeed kind() const { return feed; }

    // A data input: takes in samples [from, to) of a run (null: silence) up to the first
    // one before which a state is due, and keeps that sample and its state as due();
    // dueAt() is `to` when none is.
    void seek(const float* samples, int64_t from, int64_t to) {
        dueSample = to;
        if (state == PinState::Running && from < to && streamsThrough(samples, from, to)) return;
        seekState(samples, from, to);
    }
    int64_t dueAt() const { return dueSample; }
    PinState due() const { return state; }

    // A control or an absent input: the state due at the start of a run with this value.
    std::optional<PinState> atRun(float value) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        if (started && (feed == InputFeed::Absent || bits == heldBits)) return std::nullopt;
        started = true;
        heldBits = bits;
        return feed == InputFeed::Absent ? PinState::Stopped : PinState::Once;
    }

private:
    // The rest of seek: an input that starts, is stopped, or streams in a way it might
    // stop in. Out of line, so that seek's common case is small enough to inline.
    [[gnu::noinline]] void seekState(const float* samples, int64_t from, int64_t to) {
        using namespace input_scan;
        int64_t n = from;
        if (!started && n < to) {
            started = true;
            stream(bitsAt(samples, n));
            dueSample = n;
            return;
        }
        while (n < to) {
            if (state == PinState::Stopped) {
                const int64_t change = firstOther(samples, n, to, heldBits);
                if (change == to) return;
                stream(bitsAt(samples, change));
                dueSample = change;
                return;
            }
            // Streaming: the held value stops at `stopAt` unless it changes first.
            const int64_t stopAt = n + (heldLimit - heldCount);
            const int64_t end = std::min(to, stopAt + 1);
            const int64_t change = firstOther(samples, n, end, heldBits);
            if (change == end) {
                if (end == to && stopAt >= to) {
                    heldCount += static_cast<int32_t>(to - n);
                    return;
                }
                heldCount = heldLimit;
                state = PinState::Stopped;
                dueSample = stopAt;
                return;
            }
            // Every change while streaming is silent: a held stretch can only start where
            // a sample equals the next one.
            const int64_t pair = firstEqualPair(samples, change, to);
            stream(bitsAt(samples, pair));
            n = pair + 1;
        }
    }

    // Streaming, samples [from, to) in which no value is held long enough to stop: only
    // the last stretch of the run matters, the held value from then on. False, having
    // changed nothing, where a stretch could reach the limit.
    bool streamsThrough(const float* samples, int64_t from, int64_t to) {
        using namespace input_scan;
        const int64_t last = lastStretchStart(samples, from, to);
        const bool continuesHeld = last == from && bitsAt(samples, from) == heldBits;
        const int64_t lastLength = (to - last) + (continuesHeld ? heldCount : 0);
        // Every earlier stretch ends before `last`: the held one lasts at most heldCount
        // + (last - from) samples, any other at most last - from.
        if (heldCount + (last - from) > heldLimit || lastLength > heldLimit) return false;
        heldBits = bitsAt(samples, to - 1);
        heldCount = static_cast<int32_t>(lastLength);
        return true;
    }

    // A new value holds from this sample on, streaming.
    void stream(uint32_t bits) {
        heldBits = bits;
        heldCount = 1;
        state = PinState::Running;
    }

    InputFeed feed;
    int32_t heldLimit;
    int32_t heldCount = 0; // samples the held value has lasted, up to the limit
    uint32_t heldBits = 0;
    bool started = false;
    PinState state = PinState::Stopped;
    int64_t dueSample = 0;
};

// The start of a run of `frames` samples for a set of inputs: every data input sought
// from its first sample, and the states due at the start reported. `value(i)` is input
// i's value for this run (controls and absent inputs), `samples(i)` the run's samples
// of data input i (null: silence); `report(i, state)` delivers a state.
template <class Value, class Samples, class Report>
void startRun(std::vector<InputStateFollower>& inputs, int64_t frames, Value value, Samples samples, Report report) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].kind() == InputFeed::Data) inputs[i].seek(samples(i), 0, frames);
        else if (const std::optional<PinState> due = inputs[i].atRun(value(i))) report(i, *due);
    }
}

// The rest of a started run: `process(start, count)` for each call of at most the call
// size, cut where a data input's state is due, which is reported before its sample.
template <class Samples, class Report, class Process>
void finishRun(std::vector<InputStateFollower>& inputs, int64_t frames, int32_t callSize, Samples samples,
               Report report, Process process) {
    const int64_t callLimit = std::max(callSize, 1);
    int64_t start = 0;
    for (;;) {
        int64_t next = frames;
        for (const InputStateFollower& input : inputs) {
            if (input.kind() == InputFeed::Data) next = std::min(next, input.dueAt());
        }
        for (; next - start > callLimit; start += callLimit) process(start, callLimit);
        if (next > start) {
            process(start, next - start);
            start = next;
        }
        if (next == frames) return;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i].kind() != InputFeed::Data || inputs[i].dueAt() != next) continue;
            report(i, inputs[i].due());
            inputs[i].seek(samples(i), next + 1, frames);
        }
    }
}

// Runs `frames` samples for a set of inputs, as startRun and finishRun. Allocates nothing.
template <class Value, class Samples, class Report, class Process>
void followRun(std::vector<InputStateFollower>& inputs, int64_t frames, int32_t callSize, Value value,
               Samples samples, Report report, Process process) {
    startRun(inputs, frames, value, samples, report);
    finishRun(inputs, frames, callSize, samples, report, process);
}
