// SPDX-License-Identifier: MIT
// Everything one filter instance keeps between calls: its settings, the stage
// memories, the coefficients and the counters. A plain record, so that the DSP
// kernel and its tests need nothing of the framework.
#pragma once

#include "filter_type.hpp"
#include "simd_level.hpp"

#include <cstdint>

constexpr int kMaxStages = 8;

struct CascadeState {
    int32_t silentSamples = 0; // counted silent outputs; saturates at INT32_MAX

    // Direct form I memories of each stage: inputs and outputs one and two samples back.
    double x1[kMaxStages] = {};
    double x2[kMaxStages] = {};
    double y1[kMaxStages] = {};
    double y2[kMaxStages] = {};

    // Shared by every stage, already divided by a0; a1 and a2 are subtracted.
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    double radiansPerHz = 0.0; // 2 pi / sample rate, set at open
    double nyquist = 0.0;      // sample rate / 2, set at open
    double outputGain = 1.0;

    FilterType filterType = FilterType::LowPass; // any list index the host stores
    int16_t gainCompensation = 0; // 0 off, anything else on
    int32_t controlPhase = 0;     // position in the four-sample control cycle
    int32_t controlMask = 3;
    float lastCutoff = 0.0f;      // control samples of the latest update
    float lastResonance = 0.0f;
    int16_t inputMode = 0;        // 0 Hz/Q, 1 Pitch/Res, 2 Hz/Res, 3 Pitch/Q
    int16_t stageChoice = 1;      // list index of "1,2,3,4,5,6,7,8"
    int16_t stageCount = 2;       // active stages, 1..kMaxStages
    int32_t tailSamples = 0;      // output samples left before the sleep request
    SimdLevel simdLevel = bestSimdLevel(); // the kernels filterRange runs
};

// Stages 0..count-1 forget their history.
void clearStageMemories(CascadeState& state, int count);
