// SPDX-License-Identifier: MIT
// Runs one filter row for a number of samples and nothing else, so that the
// difference of two instruction counts under callgrind gives instructions per
// sample: nq_instruction_driver steady|moving|waiting STAGES SAMPLES. The filter runs
// at the level KORVANE_SIMD_LEVEL names; `nq_instruction_driver levels` lists the
// levels this machine (or the emulating tool) runs, lowest first.
#include "filter_rig.hpp"

#include "modules/cascade_filter/simd_level.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "levels") {
        for (int level = 0; level <= static_cast<int>(bestSimdLevel()); ++level) {
            std::printf("%s\n", simdLevelName(static_cast<SimdLevel>(level)));
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s steady|moving|waiting STAGES SAMPLES | levels\n", argv[0]);
        return 3;
    }
    const std::string row = argv[1];
    const int32_t stages = std::atoi(argv[2]);
    const long samples = std::atol(argv[3]);
    constexpr int32_t kBlock = 1024;
    DistLibrary korvane("korvane");
    if (!korvane) {
        std::fprintf(stderr, "%s\n", korvane.error.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<ModuleInstance> filter;
    if (row == "waiting") {
        filter = makeWaitingFilter(*korvane.library, kBlock, error);
    } else if (row == "steady" || row == "moving") {
        const ControlMotion motion = row == "steady" ? ControlMotion::Steady : ControlMotion::EverySample;
        if (stages >= 1 && stages <= 8) filter = makeRunningFilter(*korvane.library, stages, kBlock, motion, error);
    }
    if (filter == nullptr) {
        std::fprintf(stderr, "no such row: %s %s (%s)\n", argv[1], argv[2], error.c_str());
        return 3;
    }
    for (long done = 0; done < samples; done += kBlock) filter->process(0, kBlock);
    return 0;
}
