// SPDX-License-Identifier: MIT
// The core's cycle time, measured: a dependent integer add takes one cycle on every
// x86 core, whatever its clock, its floating-point latencies or its load. Timing a long
// chain of them beside the other rows turns any time into cycles on this machine.
#pragma once

#include <cstdint>

// Adds in one round of the chain; a row covering R rounds covers R * kAddsPerRound cycles.
inline constexpr int kAddsPerRound = 64;

// `rounds` * kAddsPerRound adds of `step` to `start`, each waiting for the one before
// (register to register, which no x86 renamer folds away); returns the sum, modulo 2^32.
uint32_t dependentAdds(uint32_t start, uint32_t step, int64_t rounds);

// The cycle time now, in ns: the fastest of a few short chains (about 30 µs each), as
// an interruption only ever lengthens one. Every row measures it right after its own
// timing, so that a clock that moved between rows moves no cycle figure.
double measureNsPerAdd();
