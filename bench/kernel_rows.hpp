// SPDX-License-Identifier: MIT
// Rows on the filter's kernel alone, without the boundary around it.
#pragma once

// "Hz/Q" without gain compensation: two table reads; "Pitch/Res" with it: all five.
inline constexpr const char* kCoefficientUpdateRow = "kernel/coefficient-update/hz-q";
inline constexpr const char* kCoefficientUpdateFullRow = "kernel/coefficient-update/pitch-res-gain";
// A chunk's 64 updates designed together, per update: then "scalar", "sse2", "avx2"
// or "avx512", and the two control settings of the rows above.
inline constexpr const char* kCoefficientBatchRowPrefix = "kernel/coefficient-batch/";

void registerKernelRows();
