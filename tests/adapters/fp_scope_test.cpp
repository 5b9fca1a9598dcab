// SPDX-License-Identifier: MIT
// The module's floating-point state around a call, as the plugin adapters load it:
// whatever the host's state, the module runs in its own, and the host gets its own
// back, also where the module changed the word and left it so.
#include "host/library/fp_environment.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

uint32_t readMxcsr() {
    uint32_t word = 0;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

void loadMxcsr(uint32_t word) { asm volatile("ldmxcsr %0" : : "m"(word)); }

// Runs `body` inside an active scope with the host's MXCSR at `host`; the word the
// body saw and the word after the scope.
template <class Body> std::pair<uint32_t, uint32_t> aroundScope(uint32_t host, Body body) {
    const uint32_t saved = readMxcsr();
    loadMxcsr(host);
    uint32_t inside = 0;
    {
        const ModuleFpScope scope(true);
        inside = readMxcsr();
        body();
    }
    const uint32_t after = readMxcsr();
    loadMxcsr(saved);
    return {inside, after};
}

constexpr uint32_t kFlushToZeroHost = 0x9FC0; // flush-to-zero and denormals-are-zero
constexpr uint32_t kInexactFlag = 0x0020;
constexpr uint32_t kControlBits = 0xFFC0; // masks, rounding, flush-to-zero, denormals-are-zero

TEST(ModuleFpScope, TheModuleRunsInItsOwnStateAndTheHostGetsItsBack) {
    for (const uint32_t host : {kFlushToZeroHost, kModuleMxcsr, kModuleMxcsr | kInexactFlag, 0x7F80u}) {
        const auto [inside, after] = aroundScope(host, [] {});
        EXPECT_EQ(inside & kControlBits, kModuleMxcsr) << std::hex << host;
        EXPECT_EQ(after, host) << std::hex << host;
    }
}

TEST(ModuleFpScope, AWordTheModuleChangesNeverReachesTheHost) {
    for (const uint32_t host : {kFlushToZeroHost, kModuleMxcsr, kModuleMxcsr | kInexactFlag}) {
        // Rounding toward zero left behind, and flags the host had not raised.
        const uint32_t after = aroundScope(host, [] { loadMxcsr(0x7F80 | 0x0011); }).second;
        EXPECT_EQ(after, host) << std::hex << host;
    }
}

TEST(ModuleFpScope, InactiveItLeavesTheStateAlone) {
    const uint32_t saved = readMxcsr();
    loadMxcsr(kFlushToZeroHost);
    uint32_t inside = 0;
    {
        const ModuleFpScope scope(false);
        inside = readMxcsr();
    }
    const uint32_t after = readMxcsr();
    loadMxcsr(saved);
    EXPECT_EQ(inside, kFlushToZeroHost);
    EXPECT_EQ(after, kFlushToZeroHost);
}

#if defined(__i386__)
TEST(ModuleFpScope, TheX87ControlWordIsTheModulesInsideAndTheHostsAfter) {
    uint16_t saved = 0;
    asm volatile("fnstcw %0" : "=m"(saved));
    for (const uint16_t host : {static_cast<uint16_t>(0x027F), kModuleX87Control}) { // 53-bit precision, the module's
        asm volatile("fldcw %0" : : "m"(host));
        uint16_t inside = 0, after = 0;
        {
            const ModuleFpScope scope(true);
            asm volatile("fnstcw %0" : "=m"(inside));
            const uint16_t truncating = 0x0F7F;
            asm volatile("fldcw %0" : : "m"(truncating));
        }
        asm volatile("fnstcw %0" : "=m"(after));
        EXPECT_EQ(inside, kModuleX87Control) << std::hex << host;
        EXPECT_EQ(after, host) << std::hex << host;
    }
    asm volatile("fldcw %0" : : "m"(saved));
}
#endif

} // namespace
