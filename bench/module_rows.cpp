// SPDX-License-Identifier: MIT
// The modules through the real boundary: the built libraries loaded by our host,
// every call going through ModuleRecord as the host program makes it.
#include "filter_rig.hpp"
#include "module_rows.hpp"
#include "row_counters.hpp"

#include "host/interposition/counted_scope.hpp"
#include "modules/cascade_filter/simd_level.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kCountedCalls = 256;    // calls of a row counted before it is timed
constexpr int kRequestLogLimit = 4096; // the host's request log is cleared past this
constexpr const char* kSimdLevelVariable = "KORVANE_SIMD_LEVEL";

// Runs `call` kCountedCalls times under the counters and reports what it saw.
template <class Call> void countCalls(benchmark::State& state, ModuleInstance& instance, Call call) {
    CallCounts counts;
    instance.clearRequests();
    for (int i = 0; i < kCountedCalls; ++i) {
        CountedScope scope(counts);
        call();
    }
    reportCounts(state, counts, static_cast<double>(instance.requests().size()) / kCountedCalls);
    instance.clearRequests();
}

void keepLogSmall(ModuleInstance& instance) {
    if (instance.requests().size() > kRequestLogLimit) instance.clearRequests();
}

// The filter reads its instruction-set level from the environment when it opens.
std::unique_ptr<ModuleInstance> makeFilterAtLevel(const ModuleLibrary& library, int32_t stages, int32_t block,
                                                  ControlMotion motion, SimdLevel level, std::string& error) {
    setenv(kSimdLevelVariable, simdLevelName(level), 1);
    auto filter = makeRunningFilter(library, stages, block, motion, error);
    unsetenv(kSimdLevelVariable);
    return filter;
}

void filterRow(benchmark::State& state, const ModuleLibrary* library, int32_t stages, int32_t block,
               ControlMotion motion, SimdLevel level) {
    std::string error;
    auto filter = makeFilterAtLevel(*library, stages, block, motion, level, error);
    if (filter == nullptr) return state.SkipWithError(error.c_str());
    countCalls(state, *filter, [&] { filter->process(0, block); });
    for (auto _ : state) {
        filter->process(0, block);
        benchmark::ClobberMemory();
    }
    reportSamples(state, block, stages);
}

// An impulse into a resonant cascade, then silence until the ring has decayed so far
// that the filter hands over to processWaiting: the whole decay, its deep tail
// included, in ns per filtered sample. The next iteration's impulse wakes it.
void decayRow(benchmark::State& state, const ModuleLibrary* library, int32_t stages) {
    constexpr int32_t kBlock = 1024;
    constexpr int32_t kMaxBlocks = 1 << 12; // a ring that never ends stops here
    std::string error;
    auto filter = makeRingingFilter(*library, stages, kBlock, error);
    if (filter == nullptr) return state.SkipWithError(error.c_str());
    float* input = filter->buffer(korvane::Input);
    int64_t filtered = 0;
    auto ring = [&] {
        input[0] = 1.0f;
        filter->process(0, kBlock);
        input[0] = 0.0f;
        const ProcessEntry filtering = filter->record()->process;
        int32_t blocks = 1;
        for (; blocks < kMaxBlocks && filter->record()->process == filtering; ++blocks) filter->process(0, kBlock);
        filtered += int64_t{blocks} * kBlock;
    };
    ring(); // from here on every ring starts from processWaiting
    CallCounts counts;
    {
        CountedScope scope(counts);
        ring();
    }
    reportCounts(state, counts, 0.0);
    filtered = 0;
    for (auto _ : state) {
        ring();
        keepLogSmall(*filter);
    }
    reportSamples(state, state.iterations() > 0 ? filtered / static_cast<int64_t>(state.iterations()) : 0, stages);
}

void waitingRow(benchmark::State& state, const ModuleLibrary* library) {
    constexpr int32_t kBlock = 1024;
    std::string error;
    auto filter = makeWaitingFilter(*library, kBlock, error);
    if (filter == nullptr) return state.SkipWithError(error.c_str());
    countCalls(state, *filter, [&] { filter->process(0, kBlock); });
    for (auto _ : state) {
        filter->process(0, kBlock);
        benchmark::ClobberMemory();
    }
    reportSamples(state, kBlock);
}

// One open of a fresh instance: pin creation and the table build.
void openRow(benchmark::State& state, const ModuleLibrary* library) {
    for (auto _ : state) {
        std::string error;
        HostOptions options;
        auto filter = ModuleInstance::make(*library, error, options);
        if (filter == nullptr) return state.SkipWithError(error.c_str());
        filter->setSampleRate(kRigSampleRate);
        filter->setBlockSize(1024);
        const auto begin = std::chrono::steady_clock::now();
        filter->open();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    reportSamples(state, 1);
}

// One pin-status event on the quantizer's input with a new value, answered in full.
void quantizerEventRow(benchmark::State& state, const ModuleLibrary* library) {
    std::string error;
    auto quantizer = makeQuantizer(*library, error);
    if (quantizer == nullptr) return state.SkipWithError(error.c_str());
    float value = 0.0f;
    auto event = [&] {
        value = value < 10.0f ? value + 0.3f : 0.0f;
        quantizer->setFloat(0, value);
        quantizer->sendPinStatus(0, PinState::Once);
    };
    countCalls(state, *quantizer, event);
    for (auto _ : state) {
        event();
        keepLogSmall(*quantizer);
    }
    reportSamples(state, 1);
}

struct FilterRow {
    ControlMotion motion;
    int32_t stages;
    int32_t block;
    SimdLevel level;
};

// Every stage count, block and motion at the best level; at every lower level the
// rows where the level decides the loops: steady at block 1024 for each way the
// stages are scheduled, the small blocks at eight stages, and eight stages moving,
// whose updates are designed side by side.
std::vector<FilterRow> filterRows() {
    const SimdLevel best = bestSimdLevel();
    std::vector<FilterRow> rows;
    for (ControlMotion motion : {ControlMotion::Steady, ControlMotion::EverySample}) {
        for (int32_t stages : {1, 2, 4, 8}) {
            for (int32_t block : {16, 64, 256, 1024}) {
                const bool everyLevel = stages == 8 ? motion == ControlMotion::Steady || block == 1024
                                                    : motion == ControlMotion::Steady && block == 1024;
                for (int level = 0; level <= static_cast<int>(best); ++level) {
                    if (everyLevel || level == static_cast<int>(best)) {
                        rows.push_back({motion, stages, block, static_cast<SimdLevel>(level)});
                    }
                }
            }
        }
    }
    return rows;
}

// korvane/steady/stages:8/block:1024/level:avx2
std::string filterRowName(const FilterRow& row) {
    return std::string("korvane/") + (row.motion == ControlMotion::Steady ? "steady" : "moving") +
           "/stages:" + std::to_string(row.stages) + "/block:" + std::to_string(row.block) + "/level:" +
           simdLevelName(row.level);
}

// Loaded, and its calls ready to be counted; otherwise the reason is in its error.
bool readyToCount(DistLibrary& module, const std::string& name) {
    return module && installCallHooks(distLibraryPath(name), module.error);
}

} // namespace

void registerModuleRows() {
    static DistLibrary korvane("korvane");
    static DistLibrary stepgrid("stepgrid");
    unsetenv(kSimdLevelVariable); // the rows without a level in their name run at the best one
    if (readyToCount(korvane, "korvane")) {
        const ModuleLibrary* library = korvane.library.get();
        for (const FilterRow& row : filterRows()) {
            benchmark::RegisterBenchmark(filterRowName(row).c_str(), filterRow, library, row.stages, row.block,
                                         row.motion, row.level);
        }
        for (int32_t stages : {2, 8}) {
            benchmark::RegisterBenchmark(("korvane/decay/stages:" + std::to_string(stages)).c_str(), decayRow,
                                         library, stages);
        }
        benchmark::RegisterBenchmark("korvane/waiting/block:1024", waitingRow, library);
        benchmark::RegisterBenchmark("korvane/open", openRow, library)->UseManualTime();
    } else {
        std::fprintf(stderr, "korvane rows left out: %s\n", korvane.error.c_str());
    }
    if (readyToCount(stepgrid, "stepgrid")) {
        benchmark::RegisterBenchmark("stepgrid/event", quantizerEventRow, stepgrid.library.get());
    } else {
        std::fprintf(stderr, "stepgrid rows left out: %s\n", stepgrid.error.c_str());
    }
}
