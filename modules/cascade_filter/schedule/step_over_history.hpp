// SPDX-License-Identifier: MIT
// The 32-bit wavefront's step as one inline-asm block, for the AVX2 and AVX-512
// operations alike: with eight vector registers the compiler spills y1, y2 or a
// product onto the recursion whatever the operand forms, so the step is written
// out. Its input is shiftIn(previous, y2), which the caller's shift instructions
// leave in sum; its output is the stage recursion (stage_recursion.hpp) with the same
// instructions in the same order, x2 and x1 read from memory and the input left
// over x2 there, where it is x2 two steps on. REG is the register class: "x" for
// AVX2, "v" for the 32 AVX-512 registers. Expanded inside a member of the Ops, with
// V, sum, term and the function's parameters in scope.
#pragma once

#define NQ_STEP_OVER_HISTORY(SHIFT_IN, REG)                                                                           \
    asm(SHIFT_IN "vmovupd %[x2], %[term]\n\t"                                                                        \
                 "vmovupd %[sum], %[x2]\n\t"                                                                         \
                 "vmulpd %[b0], %[sum], %[sum]\n\t"                                                                  \
                 "vmulpd %[b2], %[term], %[term]\n\t"                                                                \
                 "vaddpd %[term], %[sum], %[sum]\n\t"                                                                \
                 "vmovupd %[x1], %[term]\n\t"                                                                        \
                 "vmulpd %[b1], %[term], %[term]\n\t"                                                                \
                 "vaddpd %[term], %[sum], %[sum]\n\t"                                                                \
                 "vmulpd %[a1], %[y1], %[term]\n\t"                                                                  \
                 "vsubpd %[term], %[sum], %[sum]\n\t"                                                                \
                 "vmulpd %[a2], %[y2], %[term]\n\t"                                                                  \
                 "vsubpd %[term], %[sum], %[sum]\n\t"                                                                \
                 "vaddpd %[guard], %[sum], %[sum]"                                                                   \
        : [sum] "=&" REG(sum), [term] "=&" REG(term), [x2] "+m"(*reinterpret_cast<V*>(x2))                          \
        : [previous] REG(previous), [y1] REG(y1), [y2] REG(y2), [x1] "m"(*reinterpret_cast<const V*>(x1)),           \
          [b0] "m"(*reinterpret_cast<const V*>(k.b0)), [b1] "m"(*reinterpret_cast<const V*>(k.b1)),                 \
          [b2] "m"(*reinterpret_cast<const V*>(k.b2)), [a1] "m"(*reinterpret_cast<const V*>(k.a1)),                 \
          [a2] "m"(*reinterpret_cast<const V*>(k.a2)), [guard] "m"(*reinterpret_cast<const V*>(guard)))

// *peak = max(*peak, value & *magnitudeMask) as Ops::max computes it, the peak kept
// in memory: one register fewer in the 32-bit wavefront's steps. AND is the bitwise
// and of the instruction set (AVX-512F has vpandq, not vandpd).
#define NQ_RAISE_PEAK_AT(AND, REG)                                                                                    \
    asm("vmovupd %[peak], %[held]\n\t" AND " %[mask], %[value], %[magnitude]\n\t"                                    \
        "vmaxpd %[magnitude], %[held], %[held]\n\t"                                                                  \
        "vmovupd %[held], %[peak]"                                                                                   \
        : [peak] "+m"(*reinterpret_cast<V*>(peak)), [held] "=&" REG(held), [magnitude] "=&" REG(magnitude)          \
        : [value] REG(value), [mask] "m"(*reinterpret_cast<const V*>(magnitudeMask)))
