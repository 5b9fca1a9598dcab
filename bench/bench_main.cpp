// SPDX-License-Identifier: MIT
// The benchmark binary: module rows through the boundary, the kernel alone and the
// baselines, all in one run so that every figure is also a ratio.
#include "baseline_rows.hpp"
#include "kernel_rows.hpp"
#include "module_rows.hpp"
#include "peer_rows.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    registerBaselineRows();
    registerKernelRows();
    registerModuleRows();
    registerPeerRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
