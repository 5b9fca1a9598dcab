// SPDX-License-Identifier: MIT
// The instruction sets the fast loops come in, in ascending order. Every level gives
// the same bits.
#pragma once

enum class SimdLevel { Sse2, Avx2, Avx512 };

// The best level the processor and the operating system run.
SimdLevel bestSimdLevel();

// "sse2", "avx2", "avx512": the names KORVANE_SIMD_LEVEL takes.
const char* simdLevelName(SimdLevel level);

// The level named by `requested` where this machine runs it, else the best one:
// a request can only lower the level, never ask for instructions that are missing.
SimdLevel simdLevelFor(const char* requested);
