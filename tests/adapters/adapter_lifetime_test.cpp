// SPDX-License-Identifier: MIT
// Loading, instantiating and unloading the adapters over and over leaves nothing
// behind, and live instances hold no descriptor, so their number is not bounded by
// the process's limit of open files.
#include "plugin_binaries.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#if defined(NQ_TEST_LILV)
#include <lilv/lilv.h>
#endif

namespace {

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Resident memory may grow by this much over a run of cycles after the first ones:
// a few bytes a cycle of the allocator's own, where what an unload left behind came
// to 18 KB a cycle on 32-bit x86 and 71 KB on x86-64.
constexpr long kGrowthBoundKilobytes = 4096;

// Growth of resident memory over `cycles` runs of `cycle` after `warmUp` runs of it.
template <class Cycle> long growthKilobytes(int warmUp, int cycles, Cycle cycle) {
    for (int n = 0; n < warmUp; ++n) cycle(n);
    const long before = residentKilobytes();
    for (int n = 0; n < cycles; ++n) cycle(n);
    return residentKilobytes() - before;
}

#if !defined(__SANITIZE_ADDRESS__) // the sanitizer holds freed memory back in quarantine

// One instance's life through a descriptor, LADSPA's or LV2's, which have the same members.
template <class Descriptor, class Handle> void liveOnce(const Descriptor* descriptor, Handle handle) {
    ASSERT_NE(handle, nullptr);
    std::vector<float> input(64, 0.25f), output(64);
    descriptor->connect_port(handle, 0, input.data());
    descriptor->connect_port(handle, 6, output.data());
    descriptor->activate(handle);
    descriptor->run(handle, 64);
    descriptor->deactivate(handle);
    descriptor->cleanup(handle);
}

TEST(AdapterLifetime, LoadInstantiateAndUnloadCyclesLeaveNothing) {
    for (const char* plugin : {"/ladspa/korvane_ladspa.so", "/lv2/korvane.lv2/korvane_lv2.so"}) {
        const long growth = growthKilobytes(200, 2000, [&](int) {
            const OpenedBinary binary(kDist + plugin, RTLD_NOW | RTLD_LOCAL);
            if (const auto ladspa = reinterpret_cast<LADSPA_Descriptor_Function>(binary.entry("ladspa_descriptor"))) {
                const LADSPA_Descriptor* d = ladspa(0);
                ASSERT_NE(d, nullptr);
                liveOnce(d, d->instantiate(d, 44100));
            } else {
                const auto lv2 = reinterpret_cast<LV2_Descriptor_Function>(binary.entry("lv2_descriptor"));
                ASSERT_NE(lv2, nullptr);
                const LV2_Descriptor* d = lv2(0);
                ASSERT_NE(d, nullptr);
                liveOnce(d, d->instantiate(d, 44100.0, "", nullptr));
            }
        });
        EXPECT_LT(growth, kGrowthBoundKilobytes) << plugin;
    }
}

#if defined(NQ_TEST_LILV)
// As LV2 hosts do it: lilv loads the binary for each instance and unloads it with the last.
TEST(AdapterLifetime, LilvInstantiateAndFreeCyclesLeaveNothing) {
    LilvWorld* world = lilv_world_new();
    const std::string bundle = "file://" + kDist + "/lv2/korvane.lv2/";
    LilvNode* bundleUri = lilv_new_uri(world, bundle.c_str());
    lilv_world_load_bundle(world, bundleUri);
    LilvNode* uri = lilv_new_uri(world, kKorvaneUri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    const long growth = growthKilobytes(500, 4500, [&](int n) {
        LilvInstance* instance = lilv_plugin_instantiate(plugin, n % 2 == 0 ? 44100.0 : 48000.0, nullptr);
        ASSERT_NE(instance, nullptr);
        lilv_instance_free(instance);
    });
    EXPECT_LT(growth, kGrowthBoundKilobytes);
    lilv_node_free(uri);
    lilv_node_free(bundleUri);
    lilv_world_free(world);
}
#endif

#endif

// Under the sanitizers, whose library is many times the size, enough to pass the limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLiveInstances = 1100;
#else
constexpr int kLiveInstances = 4000;
#endif

TEST(AdapterLifetime, LiveInstancesAreNotBoundedByTheDescriptorLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
    {
        const OpenedBinary plugin(kDist + "/lv2/stepgrid.lv2/stepgrid_lv2.so", RTLD_NOW | RTLD_LOCAL);
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(plugin.entry("lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        const LV2_Descriptor* d = entry(0);
        ASSERT_NE(d, nullptr);
        const int descriptorsBefore = openDescriptors();
        std::vector<LV2_Handle> instances;
        for (int n = 0; n < kLiveInstances; ++n) {
            LV2_Handle handle = d->instantiate(d, 48000.0, "", nullptr);
            if (handle == nullptr) break;
            d->activate(handle);
            instances.push_back(handle);
        }
        EXPECT_EQ(instances.size(), static_cast<size_t>(kLiveInstances));
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        for (LV2_Handle handle : instances) {
            d->deactivate(handle);
            d->cleanup(handle);
        }
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

} // namespace
