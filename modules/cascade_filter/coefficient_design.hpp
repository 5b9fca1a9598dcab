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
// for filterType; a type outside 0..4 leaves them as they are.
void designBiquad(CascadeState& state, double frequencyHz, double q);

// The whole update under rounding toward zero with every exception masked, then
// MXCSR as the latest open found it. Stores the two samples in lastCutoff and
// lastResonance; when the frequency, Q or gain comes out NaN it keeps the
// coefficients and outputGain, so that a single NaN cannot poison the memories.
void updateCoefficients(CascadeState& state, float cutoff, float resonance);

// The same update for a caller that has entered the truncating mode itself, so that
// a run of updates switches MXCSR once, not twice per update.
void updateCoefficientsTruncating(CascadeState& state, float cutoff, float resonance);
