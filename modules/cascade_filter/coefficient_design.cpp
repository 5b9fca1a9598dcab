// Compiled with -frounding-math: the update runs under rounding toward zero.
#include "coefficient_design.hpp"

#include "coefficient_constants.hpp"
#include "float_control.hpp"
#include "lookup_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// T[F] + f (T[F+1] - T[F]), F = trunc(x) held to 0..last, f = x - trunc(x) from the
// unclamped index. The clamp happens in floating point, so the conversion never
// overflows and a NaN index reads entry 0. Beyond the 32-bit range an index has no
// fraction (an infinite one has a NaN fraction).
double interpolate(const double* table, int32_t last, double x) {
    const double whole = (x > -kInt32Range && x < kInt32Range) ? static_cast<double>(static_cast<int32_t>(x)) : x;
    const double fraction = x - whole;
    const double clamped = x > 0.0 ? (x < last ? x : static_cast<double>(last)) : 0.0;
    const int32_t entry = static_cast<int32_t>(clamped);
    return table[entry] + fraction * (table[entry + 1] - table[entry]);
}

} // namespace

ControlTargets mapControls(const CascadeState& state, float cutoff, float resonance) {
    double hz = 10.0 * cutoff;
    if (isPitchMode(state.inputMode)) hz = interpolate(pitchHzTable, kPitchSteps, cutoff * 5000.0 + 1000.0);

    double q = 10.0 * resonance;
    if (isResonanceMode(state.inputMode)) q = interpolate(resonanceQTable, kResonanceSteps, resonance * 512.0);

    // Compensation tables cover the low-pass, high-pass and first band-pass only,
    // whose peaks grow with Q; the gain follows Q before the design's clamp.
    double gain = 1.0;
    if (state.gainCompensation != 0 && state.filterType >= 0 && state.filterType <= 2) {
        gain = interpolate(gainCompTable[state.stageCount - 1], kGainSteps, q * kInverseMaxQ * 512.0);
    }
    return {hz, q, gain};
}

namespace {

// The design for filterType into update's coefficients; false for a type outside 0..4.
bool designInto(const CascadeState& state, double frequencyHz, double q, DesignedUpdate& update) {
    if (frequencyHz < 1.0) frequencyHz = 1.0;
    if (frequencyHz > state.nyquist) frequencyHz = state.nyquist;
    if (q < kMinimumQ) q = kMinimumQ;

    // The angle in table steps; at most 1000 pi, so the cosine read stays below the guard.
    const double i = frequencyHz * state.radiansPerHz * 1000.0;
    const double s = interpolate(sineTable, kSineSteps - 1, i);
    const double c = interpolate(sineTable, kSineSteps - 1, i + kQuarterPeriodSteps);
    const double alpha = std::max(s / (2.0 * q), kMinimumAlpha);
    const double n = 1.0 / (1.0 + alpha);

    double b0, b1, b2;
    switch (state.filterType) {
    case 0: b0 = (1.0 - c) * 0.5; b1 = 1.0 - c; b2 = (1.0 - c) * 0.5; break;
    case 1: b0 = (-1.0 - c) * -0.5; b1 = -1.0 - c; b2 = (-1.0 - c) * -0.5; break;
    case 2: b0 = s * 0.5; b1 = 0.0; b2 = -(s * 0.5); break;
    case 3: b0 = alpha; b1 = 0.0; b2 = -alpha; break;
    case 4: b0 = 1.0; b1 = -2.0 * c; b2 = 1.0; break;
    default: return false;
    }
    const double m = n + kNormaliserGuard;
    update.b0 = b0 * m;
    update.b1 = b1 * m;
    update.b2 = b2 * m;
    update.a1 = -2.0 * c * m;
    update.a2 = (1.0 - alpha) * m;
    return true;
}

} // namespace

void designBiquad(CascadeState& state, double frequencyHz, double q) {
    DesignedUpdate update{};
    update.takesGain = true;
    update.outputGain = state.outputGain;
    update.takesBiquad = designInto(state, frequencyHz, q, update);
    applyUpdate(state, update);
}

DesignedUpdate designUpdate(const CascadeState& state, float cutoff, float resonance) {
    DesignedUpdate update{};
    const ControlTargets targets = mapControls(state, cutoff, resonance);
    update.takesGain = !std::isnan(targets.frequencyHz) && !std::isnan(targets.q) && !std::isnan(targets.outputGain);
    if (update.takesGain) {
        update.outputGain = targets.outputGain;
        update.takesBiquad = designInto(state, targets.frequencyHz, targets.q, update);
    }
    return update;
}

void updateCoefficients(CascadeState& state, float cutoff, float resonance) {
    enterTruncatingMode(cutoff, resonance);
    state.lastCutoff = cutoff;
    state.lastResonance = resonance;
    applyUpdate(state, designUpdate(state, cutoff, resonance));
    leaveTruncatingMode();
}
