// SPDX-License-Identifier: MIT
// The biquad design of each filter type from frequency and Q, over any lane type
// (see table_interpolation.hpp), in two steps that the batched updates run as
// separate passes: the angle and damping, then the coefficients of the type. The
// sine and cosine come from the table, so that an update calls no maths function.
// Everything here has internal linkage.
#pragma once

#include "coefficient_constants.hpp"
#include "filter_type.hpp"
#include "lookup_tables.hpp"
#include "table_interpolation.hpp"
#include "update_plan.hpp"

namespace {

template <class Ops> struct AngleAndDamping {
    typename Ops::V sine, cosine, alpha;
};

// Shared by every stage, already divided by a0; a1 and a2 are subtracted.
template <class Ops> struct BiquadLanes {
    typename Ops::V b0, b1, b2, a1, a2;
};

// Frequency held to 1..nyquist and Q to kMinimumQ and more, then sin w, cos w and
// alpha = sin w / 2Q, never below kMinimumAlpha.
template <class Ops>
[[gnu::always_inline]] inline AngleAndDamping<Ops> angleAndDamping(const UpdatePlan& plan, typename Ops::V hz,
                                                                   typename Ops::V q) {
    using V = typename Ops::V;
    // f < 1 ? 1 : f, then f > nyquist ? nyquist : f.
    const V frequency = Ops::min(Ops::broadcast(plan.nyquist), Ops::max(Ops::broadcast(1.0), hz));
    // The angle in table steps is at most 1000 pi and its cosine's below 4713, so
    // both whole parts lie in 0..kSineSteps - 1.
    const V i = Ops::mul(Ops::mul(frequency, Ops::broadcast(plan.radiansPerHz)), Ops::broadcast(1000.0));
    const V s = interpolateWithin<Ops>(sineTable, kSineSteps - 1, i);
    const V c = interpolateWithin<Ops>(sineTable, kSineSteps - 1, Ops::add(i, Ops::broadcast(kQuarterPeriodSteps)));
    // q < minimum ? minimum : q, and the same for alpha.
    const V clampedQ = Ops::max(Ops::broadcast(kMinimumQ), q);
    const V ratio = Ops::div(s, Ops::mul(Ops::broadcast(2.0), clampedQ));
    return {s, c, Ops::max(Ops::broadcast(kMinimumAlpha), ratio)};
}

// The numerator of each response, then every coefficient over a0 = 1 + alpha.
template <class Ops, FilterType kType>
[[gnu::always_inline]] inline BiquadLanes<Ops> designBiquadLanes(const AngleAndDamping<Ops>& angle) {
    using V = typename Ops::V;
    const V one = Ops::broadcast(1.0);
    const V s = angle.sine, c = angle.cosine, alpha = angle.alpha;
    V b0, b1, b2;
    if constexpr (kType == FilterType::LowPass) {
        b1 = Ops::sub(one, c);
        b0 = Ops::mul(b1, Ops::broadcast(0.5));
        b2 = b0;
    } else if constexpr (kType == FilterType::HighPass) {
        b1 = Ops::sub(Ops::broadcast(-1.0), c);
        b0 = Ops::mul(b1, Ops::broadcast(-0.5));
        b2 = b0;
    } else if constexpr (kType == FilterType::BandPassSkirt) {
        b0 = Ops::mul(s, Ops::broadcast(0.5));
        b1 = Ops::broadcast(0.0);
        b2 = Ops::negate(b0);
    } else if constexpr (kType == FilterType::BandPassPeak) {
        b0 = alpha;
        b1 = Ops::broadcast(0.0);
        b2 = Ops::negate(alpha);
    } else {
        static_assert(kType == FilterType::Notch);
        b0 = one;
        b1 = Ops::mul(Ops::broadcast(-2.0), c);
        b2 = one;
    }
    const V m = Ops::add(Ops::div(one, Ops::add(one, alpha)), Ops::broadcast(kNormaliserGuard));
    return {Ops::mul(b0, m), Ops::mul(b1, m), Ops::mul(b2, m), Ops::mul(Ops::mul(Ops::broadcast(-2.0), c), m),
            Ops::mul(Ops::sub(one, alpha), m)};
}

} // namespace
