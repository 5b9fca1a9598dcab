// SPDX-License-Identifier: MIT
// Replaces the array allocation functions of a test program, so that a test can
// make the next nothrow array allocations fail and can count the arrays still live.
// Arrays larger than kArrayMemoryLimit never succeed, as on a machine without the memory.
#pragma once

#include <cstddef>

constexpr std::size_t kArrayMemoryLimit = std::size_t{1} << 30;

void failNextArrayAllocations(int count);
int liveArrayAllocations();
