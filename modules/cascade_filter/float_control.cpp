// SPDX-License-Identifier: MIT
#include "float_control.hpp"

// Captures the floating-point control state; updates derive their MXCSR from savedMxcsr and
// restore it.
uint16_t savedControlWord = 0;
uint16_t truncatingControlWord = 0;
uint32_t savedMxcsr = 0;

uint32_t readMxcsr() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word) : : "memory");
    return word;
}

void captureFloatControl() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word) : : "memory");
    savedControlWord = word;
    // Setting both rounding bits selects toward zero: 0x027F becomes 0x0E7F.
    truncatingControlWord = static_cast<uint16_t>(word | kX87TruncatingBits);
    savedMxcsr = readMxcsr();
}
