// SPDX-License-Identifier: MIT
// The control mapping and the gain compensation of a coefficient update, over any
// lane type (see table_interpolation.hpp): frequency, Q and output gain before the
// design's clamps. Everything here has internal linkage.
#pragma once

#include "lookup_tables.hpp"
#include "table_interpolation.hpp"
#include "update_plan.hpp"

namespace {

// Hertz from the cutoff control: pitch volts through the pitch table, 5000 entries
// per volt from entry 1000 (0.5 V is 440 Hz), else hertz / 10.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V mappedFrequency(const UpdatePlan& plan, typename Ops::V cutoff) {
    if (!plan.pitch) return Ops::mul(Ops::broadcast(10.0), cutoff);
    const typename Ops::V index = Ops::add(Ops::mul(cutoff, Ops::broadcast(5000.0)), Ops::broadcast(1000.0));
    return interpolate<Ops>(pitchHzTable, kPitchSteps, index);
}

// Q from the resonance control: volts step 512 table entries per volt, else Q / 10.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V mappedQ(const UpdatePlan& plan, typename Ops::V resonance) {
    if (!plan.resonanceVolts) return Ops::mul(Ops::broadcast(10.0), resonance);
    return interpolate<Ops>(resonanceQTable, kResonanceSteps, Ops::mul(resonance, Ops::broadcast(512.0)));
}

// The output gain: 1 without compensation, else the stage count's table read at Q
// before the design's clamp.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V compensationGain(const UpdatePlan& plan, typename Ops::V q) {
    if (plan.gainTable == nullptr) return Ops::broadcast(1.0);
    const typename Ops::V index = Ops::mul(Ops::mul(q, Ops::broadcast(kInverseMaxQ)), Ops::broadcast(512.0));
    return interpolate<Ops>(plan.gainTable, kGainSteps, index);
}

// Whether an update takes anything: not where the frequency, Q or gain came out
// NaN, so that a single NaN cannot poison the memories.
template <class Ops>
[[gnu::always_inline]] inline auto takesUpdate(typename Ops::V hz, typename Ops::V q, typename Ops::V gain) {
    return Ops::both(Ops::ordered(hz, q), Ops::ordered(gain, gain));
}

} // namespace
