// SPDX-License-Identifier: MIT
// Turning one sample of each control input into the shared biquad coefficients and
// the output gain, from the lookup tables alone.
#pragma once

#include "cascade_state.hpp"

struct ControlTargets {
    double frequencyHz; // before the design's clamp to 1..nyquist
    double q;           // before the design's clamp to 0.001 and more
    double outputGain;
};

// The frequency, Q and output gain that inputMode, gainCompensation, filterType and
// stageCount make of the two control samples; NaN where a NaN lies on the way.
ControlTargets mapControls(const CascadeState& state, float cutoff, float resonance);

// Clamps frequency and Q, reads sine and cosine from the table and writes b0..a2
// for filterType; an index outside the five types leaves them as they are.
void designBiquad(CascadeState& state, double frequencyHz, double q);

// What one update makes of its two control samples, before anything is stored.
// takesGain is false when the frequency, Q or gain came out NaN: the update then
// keeps the coefficients and outputGain, so that a single NaN cannot poison the
// memories. takesBiquad is false for an index outside the five types, whose update
// takes the gain and keeps the coefficients.
struct DesignedUpdate {
    double b0, b1, b2, a1, a2;
    double outputGain;
    bool takesGain;
    bool takesBiquad;
};

// Under the caller's floating-point state, which is the truncating mode.
DesignedUpdate designUpdate(const CascadeState& state, float cutoff, float resonance);

// Stores what takesGain and takesBiquad let through, into the state or into any
// record with the same coefficient fields. Always inlined, as the AVX2 files use it
// too: an out-of-line AVX2 copy could stand in for everyone's.
template <class Coefficients> [[gnu::always_inline]] inline void applyUpdate(Coefficients& to, const DesignedUpdate& update) {
    if (!update.takesGain) return;
    to.outputGain = update.outputGain;
    if (!update.takesBiquad) return;
    to.b0 = update.b0;
    to.b1 = update.b1;
    to.b2 = update.b2;
    to.a1 = update.a1;
    to.a2 = update.a2;
}

// The whole update under rounding toward zero with every exception masked, then
// MXCSR as the latest open found it. Stores the two samples in lastCutoff and
// lastResonance, then applies designUpdate's result.
void updateCoefficients(CascadeState& state, float cutoff, float resonance);
