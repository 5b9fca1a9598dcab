// SPDX-License-Identifier: MIT
// The benchmark binary: module rows through the boundary, the kernel alone and the
// baselines, all in one run so that every figure is also a ratio. Besides Google
// Benchmark's flags it takes --report_json=FILE: the reporter's figures, ratios and
// goals as one JSON document; and --rounds=N: every row is run N times over, a round
// at a time (in a new order each with --benchmark_enable_random_interleaving), so
// that a goal's ratio is taken between rows that ran close together.
#include "baseline_rows.hpp"
#include "kernel_rows.hpp"
#include "module_rows.hpp"
#include "peer_rows.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Takes --NAME=VALUE out of the arguments, which the library would refuse; "" when absent.
std::string takeFlag(int& argc, char** argv, std::string_view name) {
    const std::string flag = "--" + std::string(name) + "=";
    std::string value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(flag)) {
            value = argument.substr(flag.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    const std::string reportPath = takeFlag(argc, argv, "report_json");
    const std::string roundsText = takeFlag(argc, argv, "rounds");
    const int rounds = roundsText.empty() ? 1 : std::atoi(roundsText.c_str());
    if (rounds < 1) {
        std::fprintf(stderr, "nq_bench: --rounds takes a whole number of at least 1, not \"%s\"\n", roundsText.c_str());
        return 1;
    }
    registerBaselineRows();
    registerKernelRows();
    registerModuleRows();
    registerPeerRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(reportPath);
    for (int round = 0; round < rounds; ++round) {
        if (rounds > 1) std::fprintf(stderr, "nq_bench: round %d of %d\n", round + 1, rounds);
        reporter.beginRound(round);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    reporter.report();
    benchmark::Shutdown();
    return 0;
}
