// SPDX-License-Identifier: MIT
#include "ratio_reporter.hpp"

#include "baseline_rows.hpp"
#include "kernel_rows.hpp"
#include "peer_comparison.hpp"
#include "row_counters.hpp"

#include <cstdio>

#include <unistd.h>

namespace {

// A stage of the chain is four dependent double operations of 3 cycles each on the
// machines this was tuned on; the chain row therefore also calibrates cycles.
constexpr double kChainCycles = 12.0;

struct Goal {
    const char* what;
    const char* row;
    const char* against;
    double limit;
};

constexpr Goal kGoals[] = {
    {"1 stage, steady, within the chain", "korvane/steady/stages:1/block:1024", kChainFloorRow, 1.1},
    {"8 stages, steady, within the one-stage chain", "korvane/steady/stages:8/block:1024", kChainFloorRow, 1.5},
    {"1 stage, cutoff moving every sample, against steady", "korvane/moving/stages:1/block:1024",
     "korvane/steady/stages:1/block:1024", 2.0},
    {"8 stages, cutoff moving every sample, against steady", "korvane/moving/stages:8/block:1024",
     "korvane/steady/stages:8/block:1024", 1.3},
    {"loops alone, 8 stages steady, fast against plain grouped", "kernel/fast/steady/stages:8",
     "kernel/plain-grouped/steady/stages:8", 1.0},
    {"processWaiting on silence, against copying the block", "korvane/waiting/block:1024", kMemoryRow, 2.0},
};

double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

} // namespace

RatioReporter::RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        const std::string name = run.run_name.str();
        const double samples = counter(run, kSamplesCounter);
        if (samples <= 0.0) continue;
        auto [entry, added] = figures.try_emplace(name);
        if (added) order.push_back(name);
        if (entry->second.median && !median) continue;
        const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        entry->second = {ns / samples, static_cast<int>(counter(run, kStagesCounter)), median};
    }
    ConsoleReporter::ReportRuns(runs);
}

const RatioReporter::Figure* RatioReporter::find(const std::string& name) const {
    const auto found = figures.find(name);
    return found == figures.end() ? nullptr : &found->second;
}

void RatioReporter::printTable() const {
    const Figure* chain = find(kChainFloorRow);
    std::printf("\n%-44s %12s %10s %10s\n", "row", "ns/sample", "x chain", "x naive");
    for (const std::string& name : order) {
        const Figure& figure = figures.at(name);
        std::printf("%-44s %12.4f", name.c_str(), figure.nsPerSample);
        if (chain != nullptr) std::printf(" %10.2f", figure.nsPerSample / chain->nsPerSample);
        const Figure* naive = figure.stages > 0 ? find(kNaiveRowPrefix + std::to_string(figure.stages)) : nullptr;
        if (naive != nullptr) std::printf(" %10.2f", figure.nsPerSample / naive->nsPerSample);
        std::printf("\n");
    }
    if (chain == nullptr) return;
    const double cyclesPerNs = kChainCycles / chain->nsPerSample;
    std::printf("\nchain floor %.4f ns per step = %.0f cycles: %.2f GHz as seen by the chain\n", chain->nsPerSample,
                kChainCycles, cyclesPerNs);
    for (const std::string& name : order) {
        const bool update = name == kCoefficientUpdateRow || name == kCoefficientUpdateFullRow ||
                            name.starts_with(kCoefficientBatchRowPrefix);
        if (!update) continue;
        const double ns = figures.at(name).nsPerSample;
        std::printf("%s: %.2f ns = %.1f cycles per update\n", name.c_str(), ns, ns * cyclesPerNs);
    }
}

void RatioReporter::printGoals() const {
    std::printf("\n%-60s %9s %7s\n", "goal", "measured", "limit");
    for (const Goal& goal : kGoals) {
        const Figure* row = find(goal.row);
        const Figure* against = find(goal.against);
        if (row == nullptr || against == nullptr) continue;
        const double ratio = row->nsPerSample / against->nsPerSample;
        std::printf("%-60s %9.3f %7.2f %s\n", goal.what, ratio, goal.limit, ratio <= goal.limit ? "met" : "MISSED");
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    printTable();
    printGoals();
    printPeerComparison([this](const std::string& row) { const Figure* f = find(row); return f ? f->nsPerSample : 0.0; });
    std::fflush(stdout);
}
