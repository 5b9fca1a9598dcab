// Coefficient updates side by side, one per SIMD lane. Every lane runs exactly the
// operations of designUpdate, in its order and on its operands, so every IEEE
// result, and with it every bit, is that of the scalar form under any rounding
// mode. The scalar branches become selects whose operand order keeps their answer
// for NaN and signed zeros: maxpd(a, b) is a > b ? a : b, minpd(a, b) is
// a < b ? a : b. What is the same for the whole batch (input mode, compensation,
// filter type, stage count) is decided once, outside the lanes. Lanes whose update
// takes nothing compute on regardless: every table read stays inside its table.
// Included once per instruction set; everything here has internal linkage.
#pragma once

#include "coefficient_batch.hpp"
#include "coefficient_constants.hpp"
#include "lookup_tables.hpp"

#include <cstdint>

namespace {

enum FilterType { LowPass, HighPass, BandPass, BandPassPeak, Notch, OtherType };

// What the state makes of every update of the batch.
struct BatchPlan {
    bool pitch;
    bool resonanceVolts;
    const double* gainTable; // null without compensation
    double nyquist;
    double radiansPerHz;
};

// interpolate() of coefficient_design.cpp, lane by lane: cvttpd2dq truncates under
// every rounding mode, and the clamp in floating point keeps each entry in 0..last.
template <class Ops> typename Ops::V interpolateLanes(const double* table, int32_t last, typename Ops::V x) {
    using V = typename Ops::V;
    const V inRange = Ops::both(Ops::greater(x, Ops::broadcast(-kInt32Range)), Ops::less(x, Ops::broadcast(kInt32Range)));
    const V whole = Ops::select(inRange, Ops::toDouble(Ops::truncate(x)), x);
    const V fraction = Ops::sub(x, whole);
    // x > 0 ? (x < last ? x : last) : 0: the maximum passes x only above +0 (NaN
    // becomes +0), the minimum keeps it only below last.
    const V clamped = Ops::min(Ops::max(x, Ops::broadcast(0.0)), Ops::broadcast(last));
    V low, high;
    Ops::readPairs(table, Ops::truncate(clamped), low, high);
    return Ops::add(low, Ops::mul(fraction, Ops::sub(high, low)));
}

// One vector of updates from kLanes control pairs into `valid` entries of out.
template <class Ops, FilterType kType>
void designVector(const BatchPlan& plan, const float* cutoffs, const float* resonances, DesignedUpdate* out,
                  int32_t valid) {
    using V = typename Ops::V;
    constexpr int kLanes = Ops::kLanes;
    const V one = Ops::broadcast(1.0);
    const V cutoff = Ops::widen(cutoffs);
    const V resonance = Ops::widen(resonances);

    const V hz = plan.pitch ? interpolateLanes<Ops>(pitchHzTable, kPitchSteps,
                                                    Ops::add(Ops::mul(cutoff, Ops::broadcast(5000.0)), Ops::broadcast(1000.0)))
                            : Ops::mul(Ops::broadcast(10.0), cutoff);
    const V q = plan.resonanceVolts ? interpolateLanes<Ops>(resonanceQTable, kResonanceSteps,
                                                            Ops::mul(resonance, Ops::broadcast(512.0)))
                                    : Ops::mul(Ops::broadcast(10.0), resonance);
    const V gain = plan.gainTable != nullptr
                       ? interpolateLanes<Ops>(plan.gainTable, kGainSteps,
                                               Ops::mul(Ops::mul(q, Ops::broadcast(kInverseMaxQ)), Ops::broadcast(512.0)))
                       : one;
    const V takesGain = Ops::both(Ops::ordered(hz, q), Ops::ordered(gain, gain));

    double lanes[6][kLanes];
    Ops::store(lanes[5], gain);
    if constexpr (kType != OtherType) {
        // f < 1 ? 1 : f, then f > nyquist ? nyquist : f, q < minimum ? minimum : q.
        const V frequency = Ops::min(Ops::broadcast(plan.nyquist), Ops::max(one, hz));
        const V clampedQ = Ops::max(Ops::broadcast(kMinimumQ), q);
        const V i = Ops::mul(Ops::mul(frequency, Ops::broadcast(plan.radiansPerHz)), Ops::broadcast(1000.0));
        const V s = interpolateLanes<Ops>(sineTable, kSineSteps - 1, i);
        const V c = interpolateLanes<Ops>(sineTable, kSineSteps - 1, Ops::add(i, Ops::broadcast(kQuarterPeriodSteps)));
        // std::max(r, minimum) is r < minimum ? minimum : r.
        const V alpha = Ops::max(Ops::broadcast(kMinimumAlpha), Ops::div(s, Ops::mul(Ops::broadcast(2.0), clampedQ)));
        const V n = Ops::div(one, Ops::add(one, alpha));

        V b0, b1, b2;
        if constexpr (kType == LowPass) {
            b1 = Ops::sub(one, c);
            b0 = Ops::mul(b1, Ops::broadcast(0.5));
            b2 = b0;
        } else if constexpr (kType == HighPass) {
            b1 = Ops::sub(Ops::broadcast(-1.0), c);
            b0 = Ops::mul(b1, Ops::broadcast(-0.5));
            b2 = b0;
        } else if constexpr (kType == BandPass) {
            b0 = Ops::mul(s, Ops::broadcast(0.5));
            b1 = Ops::broadcast(0.0);
            b2 = Ops::negate(b0);
        } else if constexpr (kType == BandPassPeak) {
            b0 = alpha;
            b1 = Ops::broadcast(0.0);
            b2 = Ops::negate(alpha);
        } else {
            b0 = one;
            b1 = Ops::mul(Ops::broadcast(-2.0), c);
            b2 = one;
        }
        const V m = Ops::add(n, Ops::broadcast(kNormaliserGuard));
        Ops::store(lanes[0], Ops::mul(b0, m));
        Ops::store(lanes[1], Ops::mul(b1, m));
        Ops::store(lanes[2], Ops::mul(b2, m));
        Ops::store(lanes[3], Ops::mul(Ops::mul(Ops::broadcast(-2.0), c), m));
        Ops::store(lanes[4], Ops::mul(Ops::sub(one, alpha), m));
    } else {
        // No biquad is taken; the fields still get defined values.
        for (int row = 0; row < 5; ++row) Ops::store(lanes[row], Ops::broadcast(0.0));
    }

    const int takes = Ops::laneBits(takesGain);
    for (int32_t l = 0; l < valid; ++l) {
        DesignedUpdate& update = out[l];
        update.b0 = lanes[0][l];
        update.b1 = lanes[1][l];
        update.b2 = lanes[2][l];
        update.a1 = lanes[3][l];
        update.a2 = lanes[4][l];
        update.outputGain = lanes[5][l];
        update.takesGain = (takes >> l & 1) != 0;
        update.takesBiquad = kType != OtherType && update.takesGain;
    }
}

// Whole vectors straight from the inputs; a last partial one from copies padded
// with zeros, of which only the entries asked for are written.
template <class Ops, FilterType kType>
void designAll(const BatchPlan& plan, const float* cutoffs, const float* resonances, int32_t count,
               DesignedUpdate* out) {
    constexpr int kLanes = Ops::kLanes;
    int32_t k = 0;
    for (; k + kLanes <= count; k += kLanes) designVector<Ops, kType>(plan, cutoffs + k, resonances + k, out + k, kLanes);
    if (k == count) return;
    float cutoffTail[kLanes] = {}, resonanceTail[kLanes] = {};
    for (int32_t l = 0; k + l < count; ++l) {
        cutoffTail[l] = cutoffs[k + l];
        resonanceTail[l] = resonances[k + l];
    }
    designVector<Ops, kType>(plan, cutoffTail, resonanceTail, out + k, count - k);
}

template <class Ops>
void designUpdatesIn(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                     DesignedUpdate* out) {
    // Compensation tables cover the low-pass, high-pass and first band-pass only.
    const bool compensated = state.gainCompensation != 0 && state.filterType >= 0 && state.filterType <= 2;
    const BatchPlan plan{isPitchMode(state.inputMode), isResonanceMode(state.inputMode),
                         compensated ? gainCompTable[state.stageCount - 1] : nullptr, state.nyquist,
                         state.radiansPerHz};
    switch (state.filterType) {
    case LowPass: designAll<Ops, LowPass>(plan, cutoffs, resonances, count, out); break;
    case HighPass: designAll<Ops, HighPass>(plan, cutoffs, resonances, count, out); break;
    case BandPass: designAll<Ops, BandPass>(plan, cutoffs, resonances, count, out); break;
    case BandPassPeak: designAll<Ops, BandPassPeak>(plan, cutoffs, resonances, count, out); break;
    case Notch: designAll<Ops, Notch>(plan, cutoffs, resonances, count, out); break;
    default: designAll<Ops, OtherType>(plan, cutoffs, resonances, count, out); break;
    }
}

} // namespace
