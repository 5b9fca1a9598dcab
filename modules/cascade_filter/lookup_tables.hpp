// SPDX-License-Identifier: MIT
// The four tables a coefficient update interpolates in, shared by every instance
// of the library and rebuilt by every open, so that an update needs no sine,
// exponential, logarithm or power call. Each table ends with a guard entry one
// past the last computed one, so that entry F + 1 exists for the last F read.
#pragma once

#include "cascade_state.hpp"

constexpr int kPitchSteps = 7000;       // 500 steps per octave, step 3500 = 440 Hz
constexpr int kSineSteps = 4713;        // thousandths of a radian, up to 3 pi / 2
constexpr int kResonanceSteps = 512;
constexpr int kGainSteps = 512;         // gain entry o serves Q = o * 89.5 / 512
constexpr int kGainAnchorRows = 9;      // anchors at ln Q = 0, 0.5, ..., 4

extern double pitchHzTable[kPitchSteps + 2];
extern double sineTable[kSineSteps + 2];
extern double resonanceQTable[kResonanceSteps + 2];
extern double gainCompTable[kMaxStages][kGainSteps + 2];

// Row r: the factor at ln Q = r / 2; column k: a cascade of k + 1 stages.
extern const double gainAnchors[kGainAnchorRows][kMaxStages];

// The sample rate an open works with: anything but a positive finite rate counts as 44100.
double effectiveSampleRate(float sampleRate);

// Captures the control words, sets nyquist and radiansPerHz, builds all four
// tables and clears the memories of all stages.
void buildLookupTables(CascadeState& state, float sampleRate);
