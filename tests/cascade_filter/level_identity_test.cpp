// SPDX-License-Identifier: MIT
// korvane at every instruction-set level KORVANE_SIMD_LEVEL can force against
// korvane_plain, through our host: the wavefront's steady stretches (several
// hundred steps between narrowings, chunk after chunk) at each stage count, under
// steady and moving controls. Every output sample must agree bit for bit. On the
// 32-bit targets the longer cascades run a register schedule of their own at each
// level.
#include "korvane_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void forceLevel(const char* name) {
#if defined(_WIN32)
    _putenv((std::string("KORVANE_SIMD_LEVEL=") + (name ? name : "")).c_str());
#else
    if (name) {
        setenv("KORVANE_SIMD_LEVEL", name, 1);
    } else {
        unsetenv("KORVANE_SIMD_LEVEL");
    }
#endif
}

std::unique_ptr<ModuleInstance> openWithStages(const ModuleLibrary& library, int16_t stages, int32_t block) {
    auto instance = makeInstance(library, 44100.0f, block);
    if (!instance) return instance;
    instance->open();
    instance->setList(korvane::FilterStages, static_cast<int16_t>(stages - 1));
    instance->sendPinStatus(korvane::FilterStages, PinState::Running);
    korvane::startFiltering(*instance);
    return instance;
}

struct Level {
    const char* name;
    bool here;
};

} // namespace

TEST(LevelIdentity, EveryForcedLevelFiltersAsThePlainLoops) {
    auto plainLibrary = loadLibrary(testLibrary("korvane_plain"));
    ASSERT_TRUE(plainLibrary);
    const Level levels[] = {{"sse2", true}, {"avx2", __builtin_cpu_supports("avx2") != 0}};
    constexpr int32_t kBlock = 2048;
    const std::vector<float> input = korvane::noise(kBlock, 18);
    for (const Level& level : levels) {
        if (!level.here) {
            std::printf("level %s skipped: this processor does not have it\n", level.name);
            continue;
        }
        forceLevel(level.name);
        for (int16_t stages = 1; stages <= 8; ++stages) {
            auto fast = openWithStages(korvane::library(), stages, kBlock);
            auto plain = openWithStages(*plainLibrary, stages, kBlock);
            ASSERT_TRUE(fast && plain);
            // Steady controls, then a cutoff that moves every sample.
            for (const bool moving : {false, true}) {
                for (ModuleInstance* instance : {fast.get(), plain.get()}) {
                    for (int32_t n = 0; n < kBlock; ++n) {
                        instance->buffer(korvane::Input)[n] = input[n];
                        instance->buffer(korvane::Cutoff)[n] =
                            moving ? 200.0f + 3000.0f * std::fabs(std::sin(0.003f * static_cast<float>(n))) : 900.0f;
                        instance->buffer(korvane::Resonance)[n] = 0.9f;
                    }
                }
                // One long call over several chunks, then calls that split the block unevenly.
                for (const int32_t split : {kBlock, 1000, 44}) {
                    for (int32_t start = 0; start < kBlock; start += split) {
                        const int32_t count = std::min(split, kBlock - start);
                        fast->process(start, count);
                        plain->process(start, count);
                    }
                    ASSERT_EQ(std::memcmp(fast->buffer(korvane::Output), plain->buffer(korvane::Output),
                                          kBlock * sizeof(float)),
                              0)
                        << "level " << level.name << ", stages " << stages << (moving ? ", moving" : ", steady")
                        << ", calls of " << split;
                }
            }
        }
    }
    forceLevel(nullptr);
}
