// SPDX-License-Identifier: MIT
// The benchmark binary: module rows through the boundary, the kernel alone and the
// baselines, all in one run so that every figure is also a ratio. Besides Google
// Benchmark's flags it takes --report_json=FILE: the reporter's figures, ratios and
// goals as one JSON document.
#include "baseline_rows.hpp"
#include "kernel_rows.hpp"
#include "module_rows.hpp"
#include "peer_rows.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <string_view>

namespace {

// Takes --report_json=FILE out of the arguments, which the library would refuse.
std::string takeReportPath(int& argc, char** argv) {
    constexpr std::string_view kFlag = "--report_json=";
    std::string path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(kFlag)) {
            path = argument.substr(kFlag.size());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return path;
}

} // namespace

int main(int argc, char** argv) {
    const std::string reportPath = takeReportPath(argc, argv);
    registerBaselineRows();
    registerKernelRows();
    registerModuleRows();
    registerPeerRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(reportPath);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
