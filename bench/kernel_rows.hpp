// Rows on the filter's kernel alone, without the boundary around it.
#pragma once

inline constexpr const char* kCoefficientUpdateRow = "kernel/coefficient-update";

void registerKernelRows();
