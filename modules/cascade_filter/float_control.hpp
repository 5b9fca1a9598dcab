// SPDX-License-Identifier: MIT
// The floating-point control state around a coefficient update. The x87 control
// word is captured at open, as the word the update conceptually switches to and
// from; the arithmetic runs on SSE2, so the switching itself is done on MXCSR.
#pragma once

#include <cstdint>

// Written by every open of any instance, read by every update: no lock, as the
// host never overlaps calls into the instances of one library.
extern uint16_t savedControlWord;      // x87 control word in force at the latest open
extern uint16_t truncatingControlWord; // the same with all exceptions masked, rounding toward zero
extern uint32_t savedMxcsr;            // MXCSR in force at the latest open

constexpr uint16_t kX87TruncatingBits = 0x0C3F; // six exception masks, rounding control = toward zero
constexpr uint32_t kMxcsrExceptionMasks = 0x1F80;
constexpr uint32_t kMxcsrRoundTowardZero = 0x6000;

// Reads both control registers into the words above (never loads either).
void captureFloatControl();

uint32_t readMxcsr();

inline void loadMxcsr(uint32_t word) {
    asm volatile("ldmxcsr %0" : : "m"(word) : "memory");
}

// Loads MXCSR = saved | all masks | toward zero. The two values travel through the
// asm, so no arithmetic on them can be scheduled before the switch; everything
// else the update reads comes from memory, which the clobber orders after it.
inline void enterTruncatingMode(float& first, float& second) {
    const uint32_t word = savedMxcsr | kMxcsrExceptionMasks | kMxcsrRoundTowardZero;
    asm volatile("ldmxcsr %2" : "+x"(first), "+x"(second) : "m"(word) : "memory");
}

// The same for updates that read all their inputs from memory, which the clobber
// orders after the switch.
inline void enterTruncatingMode() {
    loadMxcsr(savedMxcsr | kMxcsrExceptionMasks | kMxcsrRoundTowardZero);
}

// Back to the state of the latest open; every result is in memory by then.
inline void leaveTruncatingMode() { loadMxcsr(savedMxcsr); }
