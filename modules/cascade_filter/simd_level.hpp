// SPDX-License-Identifier: MIT
// The instruction sets the fast loops come in. Every level gives the same bits.
#pragma once

enum class SimdLevel { Sse2, Avx2 };

// The best level the processor runs.
SimdLevel bestSimdLevel();
