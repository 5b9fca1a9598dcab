// SPDX-License-Identifier: MIT
#include "baseline_rows.hpp"

#include "cycle_probe.hpp"
#include "row_counters.hpp"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kBlock = 1024;

struct TextbookBiquad {
    double b0, b1, b2, a1, a2;
};

// The textbook low-pass at 1 kHz, Q 0.707 and 44.1 kHz, as the module rows run it.
TextbookBiquad lowPass() {
    const double w = 2.0 * 3.141592653589793 * 1000.0 / 44100.0;
    const double alpha = std::sin(w) / (2.0 * 0.707);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

struct StageMemory {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

// One sample at a time through every stage, the memories in an array, as the
// difference equation is usually first written down.
void naiveCascade(benchmark::State& state, int32_t stages) {
    const TextbookBiquad f = lowPass();
    std::vector<float> input(kBlock), output(kBlock);
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& sample : input) sample = noise(random);
    StageMemory memory[8];
    for (auto _ : state) {
        for (int32_t n = 0; n < kBlock; ++n) {
            double x = input[n];
            for (int32_t i = 0; i < stages; ++i) {
                StageMemory& m = memory[i];
                const double y = f.b0 * x + f.b1 * m.x1 + f.b2 * m.x2 - f.a1 * m.y1 - f.a2 * m.y2;
                m.x2 = m.x1;
                m.x1 = x;
                m.y2 = m.y1;
                m.y1 = y;
                x = y;
            }
            output[n] = static_cast<float>(x);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    reportSamples(state, kBlock, stages);
}

// The four operations of one stage that depend on the previous output, in the
// recursion's order: multiply by a1, subtract, subtract the a2 term, add the
// guard. No exact implementation of a stage runs a sample faster than this chain;
// its length in cycles is the sum of those latencies on this core.
void chainFloor(benchmark::State& state) {
    double feedForward = 0.3, a1 = -0.5, a2Term = 0.01, guard = 1e-150;
    benchmark::DoNotOptimize(feedForward);
    benchmark::DoNotOptimize(a1);
    benchmark::DoNotOptimize(a2Term);
    benchmark::DoNotOptimize(guard);
    double y = 0.0;
    for (auto _ : state) {
        for (int32_t n = 0; n < kBlock; ++n) y = ((feedForward - a1 * y) - a2Term) + guard;
        benchmark::DoNotOptimize(y);
    }
    reportSamples(state, kBlock, 1);
}

// What the fixed order costs, for context beside the chain floor: the same step with
// everything that does not wait on y1 summed first, so that only the multiply by a1
// and one subtraction wait on it; and that multiply and subtraction fused into one
// instruction. Both round differently from the filter, so its output could not keep
// its bits this way; explicit intrinsics, as the build contracts nothing itself.
__m128d earlyTerms(double feedForward, double a2Term, double guard) {
    return _mm_add_sd(_mm_sub_sd(_mm_set_sd(feedForward), _mm_set_sd(a2Term)), _mm_set_sd(guard));
}

void reorderedChain(benchmark::State& state) {
    double feedForward = 0.3, a1 = -0.5, a2Term = 0.01, guard = 1e-150;
    benchmark::DoNotOptimize(feedForward);
    benchmark::DoNotOptimize(a1);
    benchmark::DoNotOptimize(a2Term);
    benchmark::DoNotOptimize(guard);
    const __m128d early = earlyTerms(feedForward, a2Term, guard), factor = _mm_set_sd(a1);
    __m128d y = _mm_setzero_pd();
    for (auto _ : state) {
        for (int32_t n = 0; n < kBlock; ++n) y = _mm_sub_sd(early, _mm_mul_sd(factor, y));
        benchmark::DoNotOptimize(y);
    }
    reportSamples(state, kBlock, 1);
}

__attribute__((target("fma"))) void fusedChain(benchmark::State& state) {
    double feedForward = 0.3, a1 = -0.5, a2Term = 0.01, guard = 1e-150;
    benchmark::DoNotOptimize(feedForward);
    benchmark::DoNotOptimize(a1);
    benchmark::DoNotOptimize(a2Term);
    benchmark::DoNotOptimize(guard);
    const __m128d early = earlyTerms(feedForward, a2Term, guard), factor = _mm_set_sd(a1);
    __m128d y = _mm_setzero_pd();
    for (auto _ : state) {
        for (int32_t n = 0; n < kBlock; ++n) y = _mm_fnmadd_sd(factor, y, early);
        benchmark::DoNotOptimize(y);
    }
    reportSamples(state, kBlock, 1);
}

// One dependent integer add per cycle: the row's ns per sample is the cycle time,
// measured in the same run as the rows it converts to cycles.
void cycleProbe(benchmark::State& state) {
    constexpr int64_t kRounds = 256;
    uint32_t step = 3;
    benchmark::DoNotOptimize(step);
    uint32_t sum = 0;
    for (auto _ : state) {
        sum = dependentAdds(sum, step, kRounds);
        benchmark::DoNotOptimize(sum);
    }
    reportSamples(state, kRounds * kAddsPerRound);
}

// Memory speed for a block: every input sample read and every output sample
// written, as a copy does it.
void memorySpeed(benchmark::State& state) {
    std::vector<float> input(kBlock, 0.0f), output(kBlock);
    for (auto _ : state) {
        std::memcpy(output.data(), input.data(), kBlock * sizeof(float));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    reportSamples(state, kBlock);
}

} // namespace

void registerBaselineRows() {
    benchmark::RegisterBenchmark(kCycleProbeRow, cycleProbe);
    benchmark::RegisterBenchmark(kChainFloorRow, chainFloor);
    benchmark::RegisterBenchmark("baseline/chain-reordered", reorderedChain);
    if (__builtin_cpu_supports("fma")) benchmark::RegisterBenchmark("baseline/chain-fma", fusedChain);
    for (int32_t stages : {1, 2, 4, 8}) {
        benchmark::RegisterBenchmark((kNaiveRowPrefix + std::to_string(stages)).c_str(), naiveCascade, stages);
    }
    benchmark::RegisterBenchmark(kMemoryRow, memorySpeed);
}
