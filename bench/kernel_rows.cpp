// SPDX-License-Identifier: MIT
#include "kernel_rows.hpp"

#include "row_counters.hpp"

#include "modules/cascade_filter/cascade_grouped.hpp"
#include "modules/cascade_filter/cascade_process.hpp"
#include "modules/cascade_filter/coefficient_design.hpp"
#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"
#include "modules/cascade_filter/schedule/coefficient_batch.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One update after another, the cutoff alternating so that each one redesigns.
void coefficientUpdate(benchmark::State& state, int16_t inputMode, int16_t gainCompensation) {
    CascadeState filter;
    // The tables are built for the sample rate and have to be in place before the first update is
    // designed.
    buildLookupTables(filter, 44100.0f);
    filter.inputMode = inputMode;
    filter.gainCompensation = gainCompensation;
    // The input mode sets the scale of the controls. Mode 0 alternates between 100 and 101 with
    // resonance 0.2; mode 1 alternates between 0.5 and 0.51 with resonance 0.4.
    const bool pitch = inputMode == 1 || inputMode == 3;
    const float cutoffs[2] = {pitch ? 0.5f : 100.0f, pitch ? 0.51f : 101.0f};
    const float resonance = inputMode == 1 || inputMode == 2 ? 0.4f : 0.2f;
    int which = 0;
    for (auto _ : state) {
        updateCoefficients(filter, cutoffs[which], resonance);
        which ^= 1;
        benchmark::DoNotOptimize(filter.a1);
    }
    reportSamples(state, 1);
}

using BatchDesign = void (*)(const CascadeState&, const float*, const float*, int32_t, DesignedUpdates&);

// The scalar form, one designUpdate call per entry, wrapped in the BatchDesign signature so that
// coefficientBatch can time it exactly like the vector forms.
void designOneByOne(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                    DesignedUpdates& out) {
    for (int32_t k = 0; k < count; ++k) out.set(k, designUpdate(state, cutoffs[k], resonances[k]));
}

// The level is a template argument because a BatchDesign pointer has no parameter for it; each
// instantiation is then an ordinary function that fits the pointer.
template <SimdLevel kLevel>
void designAtLevel(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                   DesignedUpdates& out) {
    designUpdates(kLevel, state, {cutoffs, resonances}, count, out);
}

// A chunk of groups whose cutoff moves every sample: its 64 updates designed in one
// stay in the truncating mode, as the loops design them.
void coefficientBatch(benchmark::State& state, BatchDesign design, int16_t inputMode, int16_t gainCompensation) {
    constexpr int32_t kUpdates = 64;
    CascadeState filter;
    buildLookupTables(filter, 44100.0f);
    filter.inputMode = inputMode;
    filter.gainCompensation = gainCompensation;
    const bool pitch = inputMode == 1 || inputMode == 3;
    float cutoffs[kUpdates], resonances[kUpdates];
    for (int32_t k = 0; k < kUpdates; ++k) {
        // All 64 cutoffs differ: 0.5 to 0.563 for the pitch modes, 100 to 163 otherwise. Resonance
        // is the same throughout.
        cutoffs[k] = pitch ? 0.5f + 0.001f * static_cast<float>(k) : 100.0f + static_cast<float>(k);
        resonances[k] = inputMode == 1 || inputMode == 2 ? 0.4f : 0.2f;
    }
    DesignedUpdates out{};
    for (auto _ : state) {
        float first = cutoffs[0], second = resonances[0];
        // The mode is entered and left inside the timed loop, so its cost is part of the row,
        // spread over 64 updates, and the benchmark library's own code between iterations does not
        // run in it.
        enterTruncatingMode(first, second);
        design(filter, cutoffs, resonances, kUpdates, out);
        leaveTruncatingMode();
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Counts updates rather than audio samples, so the figure is per update and compares directly
    // with the coefficientUpdate rows.
    reportSamples(state, kUpdates);
}

// The loops alone, fast and plain grouped side by side, on the same signals as the
// module rows: what the work on the loops bought, without the boundary around it.
template <void (*kLoop)(CascadeState&, const CascadeBuffers&, int32_t)>
void cascadeLoop(benchmark::State& state, int32_t stages, bool moving) {
    constexpr int32_t kBlock = 1024;
    std::vector<float> input(kBlock), cutoff(kBlock), resonance(kBlock, 0.0707f), output(kBlock);
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int32_t n = 0; n < kBlock; ++n) {
        input[n] = noise(random);
        // The same eight-step pattern as fillControls, 100.00 to 100.07, so these rows can be set
        // against the module rows.
        cutoff[n] = moving ? 100.0f + static_cast<float>(n % 8) * 0.01f : 100.0f;
    }
    CascadeState filter;
    buildLookupTables(filter, 44100.0f);
    filter.stageCount = static_cast<int16_t>(stages);
    // Holds bare pointers into the four vectors, which must neither be resized nor go out of scope
    // while the loop runs.
    const CascadeBuffers buffers{input.data(), cutoff.data(), resonance.data(), output.data()};
    for (auto _ : state) {
        kLoop(filter, buffers, kBlock);
        benchmark::ClobberMemory();
    }
    reportSamples(state, kBlock, stages);
}

} // namespace

void registerKernelRows() {
    for (bool moving : {false, true}) {
        for (int32_t stages : {1, 8}) {
            const std::string suffix = std::string(moving ? "moving" : "steady") + "/stages:" + std::to_string(stages);
            benchmark::RegisterBenchmark(("kernel/plain-grouped/" + suffix).c_str(), cascadeLoop<filterGroupedRange>,
                                         stages, moving);
            benchmark::RegisterBenchmark(("kernel/fast/" + suffix).c_str(), cascadeLoop<filterRange>, stages, moving);
        }
    }
    benchmark::RegisterBenchmark(kCoefficientUpdateRow, coefficientUpdate, int16_t{0}, int16_t{0});
    benchmark::RegisterBenchmark(kCoefficientUpdateFullRow, coefficientUpdate, int16_t{1}, int16_t{1});
    struct BatchForm {
        const char* name;
        BatchDesign design;
    };
    std::vector<BatchForm> forms{{"scalar", designOneByOne}, {"sse2", designAtLevel<SimdLevel::Sse2>}};
    if (bestSimdLevel() >= SimdLevel::Avx2) forms.push_back({"avx2", designAtLevel<SimdLevel::Avx2>});
    if (bestSimdLevel() >= SimdLevel::Avx512) forms.push_back({"avx512", designAtLevel<SimdLevel::Avx512>});
    for (const BatchForm& form : forms) {
        const std::string row = std::string(kCoefficientBatchRowPrefix) + form.name;
        benchmark::RegisterBenchmark((row + "/hz-q").c_str(), coefficientBatch, form.design, int16_t{0}, int16_t{0});
        benchmark::RegisterBenchmark((row + "/pitch-res-gain").c_str(), coefficientBatch, form.design, int16_t{1},
                                     int16_t{1});
    }
}
