// SPDX-License-Identifier: MIT
// The scalar coefficient update: the mapping, compensation and design written over
// lane types, instantiated for one lane. Compiled with -frounding-math: the update
// runs under rounding toward zero.
#include "coefficient_design.hpp"

#include "biquad_design.hpp"
#include "control_mapping.hpp"
#include "float_control.hpp"
#include "scalar_lanes.hpp"
#include "update_plan.hpp"

namespace {

using Scalar = ScalarLanes;

// The gain is read at the Q mapped just before, still unclamped, so the order matters. With a
// resonance control in Q / 10, 0.07 gives Q 0.7 and that is the table position.
ControlTargets mapWith(const UpdatePlan& plan, float cutoff, float resonance) {
    const double hz = mappedFrequency<Scalar>(plan, Scalar::widen(&cutoff));
    const double q = mappedQ<Scalar>(plan, Scalar::widen(&resonance));
    return {hz, q, compensationGain<Scalar>(plan, q)};
}

// The design for the plan's filter type into update's coefficients; false for an
// index outside the five types.
bool designInto(const UpdatePlan& plan, double frequencyHz, double q, DesignedUpdate& update) {
    // Turns the stored index into a compile-time type. The constexpr branch keeps the design
    // template from being instantiated for kUndesignedType; there false comes back and the
    // coefficients in update stay untouched.
    return visitFilterType(plan.filterType, [&](auto type) {
        if constexpr (decltype(type)::value == kUndesignedType) {
            return false;
        } else {
            const BiquadLanes<Scalar> biquad =
                designBiquadLanes<Scalar, decltype(type)::value>(angleAndDamping<Scalar>(plan, frequencyHz, q));
            update.b0 = biquad.b0;
            update.b1 = biquad.b1;
            update.b2 = biquad.b2;
            update.a1 = biquad.a1;
            update.a2 = biquad.a2;
            return true;
        }
    });
}

} // namespace

ControlTargets mapControls(const CascadeState& state, float cutoff, float resonance) {
    return mapWith(updatePlanOf(state), cutoff, resonance);
}

// Passes the current outputGain back through the update: applyUpdate returns early without
// takesGain, so this lets the coefficients through while the gain keeps its value.
void designBiquad(CascadeState& state, double frequencyHz, double q) {
    DesignedUpdate update{};
    update.takesGain = true;
    update.outputGain = state.outputGain;
    update.takesBiquad = designInto(updatePlanOf(state), frequencyHz, q, update);
    applyUpdate(state, update);
}

// The zeroed record has both flags false, so a NaN target returns it without running a design. A
// NaN cutoff in hertz / 10 maps to NaN and ends there.
DesignedUpdate designUpdate(const CascadeState& state, float cutoff, float resonance) {
    DesignedUpdate update{};
    const UpdatePlan plan = updatePlanOf(state);
    const ControlTargets targets = mapWith(plan, cutoff, resonance);
    update.takesGain = takesUpdate<Scalar>(targets.frequencyHz, targets.q, targets.outputGain);
    if (update.takesGain) {
        update.outputGain = targets.outputGain;
        update.takesBiquad = designInto(plan, targets.frequencyHz, targets.q, update);
    }
    return update;
}

void updateCoefficients(CascadeState& state, float cutoff, float resonance) {
    // Has to precede every use of the two samples, which pass through its asm by reference. They
    // are stored as last values even when the update is then refused for a NaN.
    enterTruncatingMode(cutoff, resonance);
    state.lastCutoff = cutoff;
    state.lastResonance = resonance;
    applyUpdate(state, designUpdate(state, cutoff, resonance));
    leaveTruncatingMode();
}
