// SPDX-License-Identifier: MIT
// What every benchmark row reports beside its time: the samples one iteration
// covers (the reporter turns time into ns per sample and ratios with it), the cycle
// time measured right after the row's own timing, and the forbidden calls and host
// requests counted over a pass of the row's own calls.
#pragma once

#include "cycle_probe.hpp"

#include "host/interposition/call_hooks.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

// Counter names the ratio reporter reads.
inline constexpr const char* kSamplesCounter = "samples";
inline constexpr const char* kStagesCounter = "stages";
inline constexpr const char* kNsPerCycleCounter = "ns/cycle";

inline void reportSamples(benchmark::State& state, int64_t samplesPerIteration, int32_t stages = 0) {
    state.counters[kSamplesCounter] = static_cast<double>(samplesPerIteration);
    state.counters[kNsPerCycleCounter] = measureNsPerAdd();
    if (stages > 0) state.counters[kStagesCounter] = stages;
}

inline void reportCounts(benchmark::State& state, const CallCounts& counts, double hostRequestsPerCall) {
    state.counters["allocs"] = static_cast<double>(counts.allocations);
    state.counters["locks"] = static_cast<double>(counts.locks);
    state.counters["math"] = static_cast<double>(counts.mathCalls);
    state.counters["requests/call"] = hostRequestsPerCall;
}
