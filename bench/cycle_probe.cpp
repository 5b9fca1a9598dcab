// SPDX-License-Identifier: MIT
#include "cycle_probe.hpp"

uint32_t dependentAdds(uint32_t start, uint32_t step, int64_t rounds) {
    static_assert(kAddsPerRound == 64, "the count of .rept below");
    uint32_t sum = start;
    for (int64_t r = 0; r < rounds; ++r) {
        // The loop's own counter and branch run beside the chain on other ports.
        asm volatile(".rept 64\n\taddl %1, %0\n\t.endr" : "+r"(sum) : "r"(step));
    }
    return sum;
}
