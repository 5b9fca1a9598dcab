#include "kernel_rows.hpp"
#include "row_counters.hpp"

#include "coefficient_design.hpp"
#include "lookup_tables.hpp"

#include <benchmark/benchmark.h>

namespace {

// One update after another, the cutoff alternating so that each one redesigns.
void coefficientUpdate(benchmark::State& state, int16_t inputMode, int16_t gainCompensation) {
    CascadeState filter;
    buildLookupTables(filter, 44100.0f);
    filter.inputMode = inputMode;
    filter.gainCompensation = gainCompensation;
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

} // namespace

void registerKernelRows() {
    benchmark::RegisterBenchmark(kCoefficientUpdateRow, coefficientUpdate, int16_t{0}, int16_t{0});
    benchmark::RegisterBenchmark(kCoefficientUpdateFullRow, coefficientUpdate, int16_t{1}, int16_t{1});
}
