// SPDX-License-Identifier: MIT
// The rows every module figure is divided by, measured in the same run.
#pragma once

// Names the ratio reporter looks for. The probe's ns per sample is one cycle.
inline constexpr const char* kCycleProbeRow = "baseline/cycle-probe";
inline constexpr const char* kChainFloorRow = "baseline/chain-floor";
inline constexpr const char* kNaiveRowPrefix = "baseline/naive/stages:";
inline constexpr const char* kMemoryRow = "baseline/memory/block:1024";

void registerBaselineRows();
