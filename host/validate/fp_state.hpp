// SPDX-License-Identifier: MIT
// The floating-point control state of the calling thread: the x87 control word and
// MXCSR. Both units exist on every target; modules may use either.
#pragma once

#include <cstdint>

struct FpControlState {
    uint16_t x87Control;
    uint32_t mxcsr;
};

constexpr uint16_t kX87ControlBits = 0x1F3F;  // exception masks, precision, rounding, infinity
constexpr uint32_t kMxcsrControlBits = 0xFFC0; // DAZ, exception masks, rounding, FZ
constexpr uint32_t kMxcsrStatusBits = 0x003F;  // sticky exception flags
constexpr uint32_t kMxcsrDenormalFlag = 0x0002; // DE: an operand was subnormal

inline FpControlState readFpControl() {
    FpControlState state{};
    asm volatile("fnstcw %0" : "=m"(state.x87Control));
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

inline void writeFpControl(const FpControlState& state) {
    asm volatile("fldcw %0" : : "m"(state.x87Control));
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

inline bool sameControl(const FpControlState& a, const FpControlState& b) {
    return (a.x87Control & kX87ControlBits) == (b.x87Control & kX87ControlBits) &&
           (a.mxcsr & kMxcsrControlBits) == (b.mxcsr & kMxcsrControlBits);
}

constexpr uint16_t kX87DenormalFlag = 0x0002; // x87 status word DE

inline uint16_t readX87Status() {
    uint16_t status = 0;
    asm volatile("fnstsw %0" : "=m"(status));
    return status;
}

// Clears the sticky exception flags of both units, so that a later read shows only
// what happened since.
inline void clearDenormalFlags() {
    FpControlState state = readFpControl();
    state.mxcsr &= ~kMxcsrStatusBits;
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr));
    asm volatile("fnclex");
}
