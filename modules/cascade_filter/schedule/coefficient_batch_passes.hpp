// SPDX-License-Identifier: MIT
// Coefficient updates side by side, one per SIMD lane: the mapping, compensation
// and design the scalar update instantiates for one lane, scheduled in passes over
// blocks of updates, so every bit is that of the scalar form under any rounding
// mode. What is the same for the whole batch (input mode, compensation, filter
// type, stage count) is decided once, outside the lanes. Lanes whose update takes
// nothing compute on regardless: every table read stays inside its table, and
// every exception is masked.
// Included once per instruction set; everything here has internal linkage.
#pragma once

#include "coefficient_batch.hpp"

#include "modules/cascade_filter/biquad_design.hpp"
#include "modules/cascade_filter/control_mapping.hpp"
#include "modules/cascade_filter/filter_type.hpp"
#include "modules/cascade_filter/update_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

static_assert(DesignedUpdates::kCapacity % 64 == 0, "whole words of flags");

namespace {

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
void mapVector(const UpdatePlan& plan, const float* cutoffs, const float* resonances, MappedBlock& mapped, int32_t at) {
    Ops::store(mapped.hz + at, mappedFrequency<Ops>(plan, Ops::widen(cutoffs)));
    Ops::store(mapped.q + at, mappedQ<Ops>(plan, Ops::widen(resonances)));
}

// The output gain of the vector at `at`, then, for a filter type with
// coefficients, the sine, cosine and damping of its clamped frequency and Q.
template <class Ops, FilterType kType> void gainAngleAndDamping(const UpdatePlan& plan, MappedBlock& mapped, int32_t at) {
    const typename Ops::V q = Ops::load(mapped.q + at);
    Ops::store(mapped.gain + at, compensationGain<Ops>(plan, q));
    if constexpr (kType == kUndesignedType) return;
    const AngleAndDamping<Ops> angle = angleAndDamping<Ops>(plan, Ops::load(mapped.hz + at), q);
    Ops::store(mapped.sine + at, angle.sine);
    Ops::store(mapped.cosine + at, angle.cosine);
    Ops::store(mapped.alpha + at, angle.alpha);
}

// The vector at `at` of the mapped block into out from entry `into` on, whole
// vectors, with flags for its first `valid` lanes.
template <class Ops, FilterType kType>
void designVector(const MappedBlock& mapped, int32_t at, DesignedUpdates& out, int32_t into, int32_t valid) {
    using V = typename Ops::V;
    const V gain = Ops::load(mapped.gain + at);
    const auto takes = takesUpdate<Ops>(Ops::load(mapped.hz + at), Ops::load(mapped.q + at), gain);

    // Vectors start at multiples of their width, which divides 64: a vector's flags
    // lie in one word.
    const uint64_t flags = static_cast<uint64_t>(Ops::laneBits(takes)) & ((uint64_t{1} << valid) - 1);
    out.takesGain[into / 64] |= flags << (into % 64);
    Ops::store(out.outputGain + into, gain);
    if constexpr (kType != kUndesignedType) {
        out.takesBiquad[into / 64] |= flags << (into % 64);
        const AngleAndDamping<Ops> angle{Ops::load(mapped.sine + at), Ops::load(mapped.cosine + at),
                                         Ops::load(mapped.alpha + at)};
        const BiquadLanes<Ops> biquad = designBiquadLanes<Ops, kType>(angle);
        Ops::store(out.b0 + into, biquad.b0);
        Ops::store(out.b1 + into, biquad.b1);
        Ops::store(out.b2 + into, biquad.b2);
        Ops::store(out.a1 + into, biquad.a1);
        Ops::store(out.a2 + into, biquad.a2);
    } else {
        // No biquad is taken; the coefficients still get defined values.
        const V zero = Ops::broadcast(0.0);
        for (double* field : {out.b0, out.b1, out.b2, out.a1, out.a2}) Ops::store(field + into, zero);
    }
}

// Whole vectors straight from the inputs; a last partial one from copies padded
// with zeros, of which only the entries asked for get flags.
template <class Ops, FilterType kType>
void designBlock(const UpdatePlan& plan, ControlSamples controls, int32_t count, DesignedUpdates& out, int32_t first) {
    const float* const cutoffs = controls.cutoffs;
    const float* const resonances = controls.resonances;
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
void designAll(const UpdatePlan& plan, ControlSamples controls, int32_t count, DesignedUpdates& out) {
    for (int32_t w = 0; w < DesignedUpdates::kCapacity / 64; ++w) out.takesGain[w] = out.takesBiquad[w] = 0;
    for (int32_t k = 0; k < count; k += kBlockUpdates) {
        const int32_t n = count - k < kBlockUpdates ? count - k : kBlockUpdates;
        designBlock<Ops, kType>(plan, {controls.cutoffs + k, controls.resonances + k}, n, out, k);
    }
}

template <class Ops>
void designUpdatesIn(const CascadeState& state, ControlSamples controls, int32_t count, DesignedUpdates& out) {
    const UpdatePlan plan = updatePlanOf(state);
    visitFilterType(plan.filterType, [&](auto type) {
        designAll<Ops, decltype(type)::value>(plan, controls, count, out);
    });
}

} // namespace
