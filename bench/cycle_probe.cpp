// SPDX-License-Identifier: MIT
#include "cycle_probe.hpp"

#include <algorithm>
#include <chrono>

// Passing sum back in as `start` lets one call continue the chain of the last. With zero rounds
// the result is `start` itself.
uint32_t dependentAdds(uint32_t start, uint32_t step, int64_t rounds) {
    // The repeat count is literal text in the asm string, so changing kAddsPerRound alone stops
    // the build here instead of skewing every per-add figure.
    static_assert(kAddsPerRound == 64, "the count of .rept below");
    uint32_t sum = start;
    for (int64_t r = 0; r < rounds; ++r) {
        // The loop's own counter and branch run beside the chain on other ports.
        asm volatile(".rept 64\n\taddl %1, %0\n\t.endr" : "+r"(sum) : "r"(step));
    }
    return sum;
}

double measureNsPerAdd() {
    constexpr int64_t kRounds = 2048;
    constexpr int kTries = 3;
    using Clock = std::chrono::steady_clock;
    double fastest = 0.0;
    uint32_t sum = 0;
    for (int i = 0; i < kTries; ++i) {
        const auto begin = Clock::now();
        sum = dependentAdds(sum, 1, kRounds);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
        // The first try seeds the minimum, since the initial 0.0 would win every comparison.
        fastest = i == 0 ? ns : std::min(fastest, ns);
    }
    asm volatile("" : : "r"(sum));
    return fastest / static_cast<double>(kRounds * kAddsPerRound);
}
