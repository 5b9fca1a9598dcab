// Coefficient updates side by side, one per SIMD lane. Every lane runs exactly the
// operations of designUpdate, in its order and on its operands, so every IEEE
// result, and with it every bit, is that of the scalar form under any rounding
// mode. The scalar branches become selects whose operand order keeps their answer
// for NaN and signed zeros: maxpd(a, b) is a > b ? a : b, minpd(a, b) is
// a < b ? a : b. What is the same for the whole batch (input mode, compensation,
// filter type, stage count) is decided once, outside the lanes. Lanes whose update
// takes nothing compute on regardless: every table read stays inside its table,
// and every exception is masked.
// Included once per instruction set; everything here has internal linkage.
#pragma once

#include "coefficient_batch.hpp"
#include "coefficient_constants.hpp"
#include "lookup_tables.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

static_assert(DesignedUpdates::kCapacity % 64 == 0, "whole words of flags");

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

// Two vectors of Ops as one: every operation is issued for both halves side by
// side, so that two independent chains of table reads and divisions overlap.
template <class Ops> struct TwoVectors {
    struct V {
        typename Ops::V low, high;
    };
    struct Entries {
        typename Ops::Entries low, high;
    };
    static constexpr int kLanes = 2 * Ops::kLanes;
    static constexpr int kHalf = Ops::kLanes;
    static V broadcast(double x) { return {Ops::broadcast(x), Ops::broadcast(x)}; }
    static V widen(const float* p) { return {Ops::widen(p), Ops::widen(p + kHalf)}; }
    static V load(const double* p) { return {Ops::load(p), Ops::load(p + kHalf)}; }
    static void store(double* p, V v) {
        Ops::store(p, v.low);
        Ops::store(p + kHalf, v.high);
    }
    static V add(V a, V b) { return {Ops::add(a.low, b.low), Ops::add(a.high, b.high)}; }
    static V sub(V a, V b) { return {Ops::sub(a.low, b.low), Ops::sub(a.high, b.high)}; }
    static V mul(V a, V b) { return {Ops::mul(a.low, b.low), Ops::mul(a.high, b.high)}; }
    static V div(V a, V b) { return {Ops::div(a.low, b.low), Ops::div(a.high, b.high)}; }
    static V max(V a, V b) { return {Ops::max(a.low, b.low), Ops::max(a.high, b.high)}; }
    static V min(V a, V b) { return {Ops::min(a.low, b.low), Ops::min(a.high, b.high)}; }
    static V negate(V a) { return {Ops::negate(a.low), Ops::negate(a.high)}; }
    static V greater(V a, V b) { return {Ops::greater(a.low, b.low), Ops::greater(a.high, b.high)}; }
    static V less(V a, V b) { return {Ops::less(a.low, b.low), Ops::less(a.high, b.high)}; }
    static V ordered(V a, V b) { return {Ops::ordered(a.low, b.low), Ops::ordered(a.high, b.high)}; }
    static V both(V a, V b) { return {Ops::both(a.low, b.low), Ops::both(a.high, b.high)}; }
    static V select(V m, V yes, V no) {
        return {Ops::select(m.low, yes.low, no.low), Ops::select(m.high, yes.high, no.high)};
    }
    static int laneBits(V mask) { return Ops::laneBits(mask.low) | Ops::laneBits(mask.high) << kHalf; }
    static Entries truncate(V a) { return {Ops::truncate(a.low), Ops::truncate(a.high)}; }
    static V toDouble(Entries e) { return {Ops::toDouble(e.low), Ops::toDouble(e.high)}; }
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        Ops::readPairs(table, e.low, low.low, high.low);
        Ops::readPairs(table, e.high, low.high, high.high);
    }
};

// x > 0 ? (x < last ? x : last) : 0, truncated: the maximum passes x only above +0
// (NaN becomes +0), the minimum keeps it only below last.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::Entries clampedEntry(int32_t last, typename Ops::V x) {
    return Ops::truncate(Ops::min(Ops::max(x, Ops::broadcast(0.0)), Ops::broadcast(last)));
}

// T[F] + f (T[F+1] - T[F]) for the entries F and fractions f of the lanes.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V readBetween(const double* table, typename Ops::Entries entry,
                                                          typename Ops::V fraction) {
    typename Ops::V low, high;
    Ops::readPairs(table, entry, low, high);
    return Ops::add(low, Ops::mul(fraction, Ops::sub(high, low)));
}

// interpolate() of coefficient_design.cpp, lane by lane: cvttpd2dq truncates under
// every rounding mode, and the clamp in floating point keeps each entry in 0..last.
// Always inlined: as a call it passes the vector pairs through memory, at twice the
// cost of the whole update.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V interpolateLanes(const double* table, int32_t last, typename Ops::V x) {
    using V = typename Ops::V;
    const V inRange =
        Ops::both(Ops::greater(x, Ops::broadcast(-kInt32Range)), Ops::less(x, Ops::broadcast(kInt32Range)));
    const V whole = Ops::select(inRange, Ops::toDouble(Ops::truncate(x)), x);
    return readBetween<Ops>(table, clampedEntry<Ops>(last, x), Ops::sub(x, whole));
}

// interpolateLanes for an index whose whole part lies in 0..last, or is NaN: the
// range test is then always true and the clamped entry is the whole part, so one
// conversion serves both; a NaN reads entry 0 and yields NaN as before.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V interpolateWithin(const double* table, int32_t last,
                                                                typename Ops::V x) {
    const typename Ops::Entries entry = clampedEntry<Ops>(last, x);
    return readBetween<Ops>(table, entry, Ops::sub(x, Ops::toDouble(entry)));
}

// The updates run in blocks, in three passes: the control mapping of every vector
// of the block, the gain, sine, cosine and damping of every vector, then the rest
// of the design. Each pass has a shorter dependency chain per vector than the whole
// update, so that the processor overlaps several vectors instead of waiting on one.
constexpr int32_t kBlockUpdates = 64;

struct MappedBlock {
    double hz[kBlockUpdates];
    double q[kBlockUpdates];
    double gain[kBlockUpdates];
    double sine[kBlockUpdates];
    double cosine[kBlockUpdates];
    double alpha[kBlockUpdates];
};

template <class Ops>
void mapVector(const BatchPlan& plan, const float* cutoffs, const float* resonances, MappedBlock& mapped, int32_t at) {
    using V = typename Ops::V;
    const V cutoff = Ops::widen(cutoffs);
    const V resonance = Ops::widen(resonances);
    const V pitchIndex = Ops::add(Ops::mul(cutoff, Ops::broadcast(5000.0)), Ops::broadcast(1000.0));
    const V hz = plan.pitch ? interpolateLanes<Ops>(pitchHzTable, kPitchSteps, pitchIndex)
                            : Ops::mul(Ops::broadcast(10.0), cutoff);
    const V resonanceIndex = Ops::mul(resonance, Ops::broadcast(512.0));
    const V q = plan.resonanceVolts ? interpolateLanes<Ops>(resonanceQTable, kResonanceSteps, resonanceIndex)
                                    : Ops::mul(Ops::broadcast(10.0), resonance);
    Ops::store(mapped.hz + at, hz);
    Ops::store(mapped.q + at, q);
}

// The output gain of the vector at `at`, then, for a filter type with
// coefficients, the sine, cosine and damping of its clamped frequency and Q.
template <class Ops, FilterType kType> void gainAngleAndDamping(const BatchPlan& plan, MappedBlock& mapped, int32_t at) {
    using V = typename Ops::V;
    if (plan.gainTable == nullptr) {
        Ops::store(mapped.gain + at, Ops::broadcast(1.0));
    } else {
        const V gainIndex = Ops::mul(Ops::mul(Ops::load(mapped.q + at), Ops::broadcast(kInverseMaxQ)), Ops::broadcast(512.0));
        Ops::store(mapped.gain + at, interpolateLanes<Ops>(plan.gainTable, kGainSteps, gainIndex));
    }
    if constexpr (kType == OtherType) return;
    // f < 1 ? 1 : f, then f > nyquist ? nyquist : f.
    const V frequency = Ops::min(Ops::broadcast(plan.nyquist), Ops::max(Ops::broadcast(1.0), Ops::load(mapped.hz + at)));
    // The angle in table steps is at most 1000 pi, its cosine's below 4713, so
    // where the update is taken both whole parts lie in 0..kSineSteps - 1.
    const V i = Ops::mul(Ops::mul(frequency, Ops::broadcast(plan.radiansPerHz)), Ops::broadcast(1000.0));
    const V cosineIndex = Ops::add(i, Ops::broadcast(kQuarterPeriodSteps));
    const V s = interpolateWithin<Ops>(sineTable, kSineSteps - 1, i);
    Ops::store(mapped.sine + at, s);
    Ops::store(mapped.cosine + at, interpolateWithin<Ops>(sineTable, kSineSteps - 1, cosineIndex));
    // q < minimum ? minimum : q; std::max(r, minimum) is r < minimum ? minimum : r.
    const V clampedQ = Ops::max(Ops::broadcast(kMinimumQ), Ops::load(mapped.q + at));
    const V ratio = Ops::div(s, Ops::mul(Ops::broadcast(2.0), clampedQ));
    Ops::store(mapped.alpha + at, Ops::max(Ops::broadcast(kMinimumAlpha), ratio));
}

// The vector at `at` of the mapped block into out from entry `into` on, whole
// vectors, with flags for its first `valid` lanes.
template <class Ops, FilterType kType>
void designVector(const MappedBlock& mapped, int32_t at, DesignedUpdates& out, int32_t into, int32_t valid) {
    using V = typename Ops::V;
    const V one = Ops::broadcast(1.0);
    const V hz = Ops::load(mapped.hz + at);
    const V q = Ops::load(mapped.q + at);
    const V gain = Ops::load(mapped.gain + at);
    const V takesGain = Ops::both(Ops::ordered(hz, q), Ops::ordered(gain, gain));

    // Vectors start at multiples of their width, which divides 64: a vector's flags
    // lie in one word.
    const uint64_t takes = static_cast<uint64_t>(Ops::laneBits(takesGain)) & ((uint64_t{1} << valid) - 1);
    out.takesGain[into / 64] |= takes << (into % 64);
    if constexpr (kType != OtherType) out.takesBiquad[into / 64] |= takes << (into % 64);
    Ops::store(out.outputGain + into, gain);
    if constexpr (kType != OtherType) {
        const V s = Ops::load(mapped.sine + at);
        const V c = Ops::load(mapped.cosine + at);
        const V alpha = Ops::load(mapped.alpha + at);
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
        Ops::store(out.b0 + into, Ops::mul(b0, m));
        Ops::store(out.b1 + into, Ops::mul(b1, m));
        Ops::store(out.b2 + into, Ops::mul(b2, m));
        Ops::store(out.a1 + into, Ops::mul(Ops::mul(Ops::broadcast(-2.0), c), m));
        Ops::store(out.a2 + into, Ops::mul(Ops::sub(one, alpha), m));
    } else {
        // No biquad is taken; the coefficients still get defined values.
        const V zero = Ops::broadcast(0.0);
        for (double* field : {out.b0, out.b1, out.b2, out.a1, out.a2}) Ops::store(field + into, zero);
    }
}

// Whole vectors straight from the inputs; a last partial one from copies padded
// with zeros, of which only the entries asked for get flags.
template <class Ops, FilterType kType>
void designBlock(const BatchPlan& plan, const float* cutoffs, const float* resonances, int32_t count,
                 DesignedUpdates& out, int32_t first) {
    constexpr int kLanes = Ops::kLanes;
    MappedBlock mapped;
    const int32_t whole = count - count % kLanes;
    for (int32_t k = 0; k < whole; k += kLanes) mapVector<Ops>(plan, cutoffs + k, resonances + k, mapped, k);
    if (whole < count) {
        float cutoffTail[kLanes] = {}, resonanceTail[kLanes] = {};
        for (int32_t l = 0; whole + l < count; ++l) {
            cutoffTail[l] = cutoffs[whole + l];
            resonanceTail[l] = resonances[whole + l];
        }
        mapVector<Ops>(plan, cutoffTail, resonanceTail, mapped, whole);
    }
    for (int32_t k = 0; k < count; k += kLanes) gainAngleAndDamping<Ops, kType>(plan, mapped, k);
    for (int32_t k = 0; k < count; k += kLanes) {
        designVector<Ops, kType>(mapped, k, out, first + k, count - k < kLanes ? count - k : kLanes);
    }
}

template <class Ops, FilterType kType>
void designAll(const BatchPlan& plan, const float* cutoffs, const float* resonances, int32_t count,
               DesignedUpdates& out) {
    for (int32_t w = 0; w < DesignedUpdates::kCapacity / 64; ++w) out.takesGain[w] = out.takesBiquad[w] = 0;
    for (int32_t k = 0; k < count; k += kBlockUpdates) {
        const int32_t n = count - k < kBlockUpdates ? count - k : kBlockUpdates;
        designBlock<Ops, kType>(plan, cutoffs + k, resonances + k, n, out, k);
    }
}

template <class Ops>
void designUpdatesIn(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                     DesignedUpdates& out) {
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
