// SPDX-License-Identifier: MIT
// Runs one filter row for a number of samples and nothing else, so that the
// difference of two instruction counts under callgrind gives instructions per
// sample: nq_instruction_driver ROW STAGES SAMPLES [BLOCK]. steady, moving and
// waiting run in blocks of 1024 through our host, steady and moving in blocks of
// BLOCK where given (a difference over SAMPLES / BLOCK calls then gives instructions
// per call); nqhost-64 and ladspa-64 run the steady filter
// in blocks of 64 through our host and through our LADSPA adapter, so that their
// difference is what the adapter adds per call (the LV2 adapter runs the same
// instance code). The filter runs at the level KORVANE_SIMD_LEVEL names;
// `nq_instruction_driver levels` lists the levels this machine (or the emulating
// tool) runs, lowest first.
#include "filter_rig.hpp"
#include "ladspa_peer.hpp"

#include "modules/cascade_filter/simd_level.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kLargestBlock = 65536; // as nqhost bench takes
constexpr int32_t kAdapterBlock = 64;

// Our LADSPA plugin as the bench's peer rows drive it: low-pass at 1 kHz, Q 0.707, noise in.
std::unique_ptr<PeerPlugin> makeLadspaFilter(int32_t stages, std::string& error) {
    const std::vector<PeerControl> controls = {{"Cutoff (Hz)", 1000.0f}, {"Q", 0.707f}, {"Type", 0.0f},
                                               {"Gain compensation", 0.0f}, {"Stages", static_cast<float>(stages - 1)}};
    auto plugin = makeLadspaPeer(std::string(NQ_DIST_DIR) + "/ladspa/korvane_ladspa.so", "rz-korvane2", controls,
                                 kAdapterBlock, error);
    if (plugin == nullptr) return nullptr;
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int32_t n = 0; n < kAdapterBlock; ++n) plugin->input()[n] = noise(random);
    return plugin;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "levels") {
        for (int level = 0; level <= static_cast<int>(bestSimdLevel()); ++level) {
            std::printf("%s\n", simdLevelName(static_cast<SimdLevel>(level)));
        }
        return 0;
    }
    const std::string row = argc >= 2 ? argv[1] : "";
    const bool blockTaken = row == "steady" || row == "moving";
    if (argc != 4 && !(argc == 5 && blockTaken)) {
        std::fprintf(stderr, "usage: %s steady|moving STAGES SAMPLES [BLOCK] | waiting|nqhost-64|ladspa-64 STAGES SAMPLES | levels\n",
                     argv[0]);
        return 3;
    }
    const int32_t stages = std::atoi(argv[2]);
    const long samples = std::atol(argv[3]);
    const bool knownStages = stages >= 1 && stages <= 8;
    std::string error;
    if (row == "ladspa-64") {
        auto plugin = knownStages ? makeLadspaFilter(stages, error) : nullptr;
        if (plugin == nullptr) {
            std::fprintf(stderr, "no such row: %s %s (%s)\n", argv[1], argv[2], error.c_str());
            return 3;
        }
        for (long done = 0; done < samples; done += kAdapterBlock) plugin->run(kAdapterBlock);
        return 0;
    }
    DistLibrary korvane("korvane");
    if (!korvane) {
        std::fprintf(stderr, "%s\n", korvane.error.c_str());
        return 1;
    }
    const int32_t block = argc == 5 ? std::atoi(argv[4]) : row == "nqhost-64" ? kAdapterBlock : kBlock;
    if (block < 1 || block > kLargestBlock) {
        std::fprintf(stderr, "BLOCK takes 1 to %d samples, not %s\n", kLargestBlock, argv[4]);
        return 3;
    }
    std::unique_ptr<ModuleInstance> filter;
    if (row == "waiting") {
        filter = makeWaitingFilter(*korvane.library, block, error);
    } else if ((row == "steady" || row == "moving" || row == "nqhost-64") && knownStages) {
        const ControlMotion motion = row == "moving" ? ControlMotion::EverySample : ControlMotion::Steady;
        filter = makeRunningFilter(*korvane.library, stages, block, motion, error);
    }
    if (filter == nullptr) {
        std::fprintf(stderr, "no such row: %s %s (%s)\n", argv[1], argv[2], error.c_str());
        return 3;
    }
    for (long done = 0; done < samples; done += block) filter->process(0, block);
    return 0;
}
