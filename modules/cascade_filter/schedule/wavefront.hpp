// The cascade as a wavefront: stage i works on sample t - 2i at step t, one stage per
// SIMD lane, so that all stages advance together and a step costs one stage's
// dependency chain, however many stages there are. Each lane runs the stage
// recursion of the grouped form with the coefficients of the group its sample
// belongs to, so every bit is that of the grouped loop. Included once per instruction set; everything
// here has internal linkage.
#pragma once

#include "cascade_arithmetic.hpp"
#include "cascade_chunk.hpp"
#include "stage_recursion.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace {

// Where the lanes of a vector read their coefficients: the instructions take them
// from memory.
struct CoefficientAddresses {
    const double *b0, *b1, *b2, *a1, *a2;
};

// Steps whose output waits before it is narrowed; a power of two.
constexpr int32_t kPendingSteps = 256;
static_assert((kPendingSteps & (kPendingSteps - 1)) == 0 && kPendingSteps % 4 == 0);

// kUniform: the chunk is one run, and every lane uses the same coefficients.
template <class Ops, int kVectors, bool kUniform> bool runWavefront(CascadeState& state, const CascadeChunk& chunk) {
    using V = typename Ops::V;
    constexpr int kLanes = Ops::kLanes;
    constexpr int kWidth = kVectors * kLanes;
    static_assert(kWidth <= kMaxStages);

    const int32_t stages = state.stageCount;
    const int32_t last = stages - 1;
    const int32_t samples = chunk.groups * 4;
    const int32_t steps = samples + 2 * last;

    // Coefficients and constants stay operands in memory (Ops::mulBy and the
    // like): held in registers, they would push the stage memories onto the stack
    // and put a store and a load into every stage's recursion.
    alignas(32) double uniform[kCoefficients][kLanes];
    if constexpr (kUniform) {
        const CoefficientRun& only = chunk.runs[0];
        const double values[kCoefficients] = {only.b0, only.b1, only.b2, only.a1, only.a2};
        for (int k = 0; k < kCoefficients; ++k) {
            for (int l = 0; l < kLanes; ++l) uniform[k][l] = values[k];
        }
    }
    alignas(32) double guard[kLanes], magnitudeMask[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        guard[l] = kRecursionGuard;
        magnitudeMask[l] = std::bit_cast<double>(~(uint64_t{1} << 63));
    }
    auto magnitude = [&](V value) { return Ops::andWith(magnitudeMask, value); };
    const LaidOutCoefficients* laidOut = chunk.laidOut;
    auto coefficient = [&](int k, int32_t at) -> const double* {
        if constexpr (kUniform) {
            return uniform[k];
        } else {
            return laidOut->values[k] + at;
        }
    };
    auto gainOf = [&](int32_t n) {
        if constexpr (kUniform) {
            return chunk.runs[0].outputGain;
        } else {
            return laidOut->outputGain[n >> 2];
        }
    };

    // Lane state: the stage's inputs and outputs one and two samples back.
    V x1[kVectors], x2[kVectors], y1[kVectors], y2[kVectors];
    // The outputs of the last two steps, whether or not a lane was working.
    V raw1[kVectors], raw2[kVectors];
    V twiceLane[kVectors], present[kVectors];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < kVectors; ++v) {
        double twice[kLanes], index[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            index[l] = v * kLanes + l;
            twice[l] = 2.0 * index[l];
        }
        twiceLane[v] = Ops::load(twice);
        present[v] = Ops::less(Ops::load(index), Ops::broadcast(stages));
        // Lanes past the last stage start from silence and are never stored: they
        // filter the last stage's output once more, and the watch below may see them.
        x1[v] = Ops::both(present[v], Ops::load(state.x1 + v * kLanes));
        x2[v] = Ops::both(present[v], Ops::load(state.x2 + v * kLanes));
        y1[v] = Ops::both(present[v], Ops::load(state.y1 + v * kLanes));
        y2[v] = Ops::both(present[v], Ops::load(state.y2 + v * kLanes));
        raw1[v] = y1[v];
        raw2[v] = y2[v];
    }
    // The largest output magnitude met while working, across lanes and vectors in one
    // register; below a tenth of the runaway level, eight stages cannot sum up to it.
    // A NaN, which the maximum may pass over, stays in the memories and is found there.
    V peak = Ops::broadcast(0.0);
    const V zero = Ops::broadcast(0.0);
    const V sampleEnd = Ops::broadcast(samples);

    // One step: every lane's next output from its input, which is the output the
    // lane before it made two steps ago (stage 0 takes the chunk's input).
    auto compute = [&](int32_t t, const V* twoBack, V* s, V* r) {
        const V first = Ops::broadcast(t < samples ? static_cast<double>(chunk.input[t]) : 0.0);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) s[v] = Ops::shiftIn(v == 0 ? first : twoBack[v - 1], twoBack[v]);
        const int32_t run = kLaidOutBase - 1 - (t >> 1);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            const int32_t at = run + v * kLanes;
            const CoefficientAddresses k{coefficient(B0, at), coefficient(B1, at), coefficient(B2, at),
                                         coefficient(A1, at), coefficient(A2, at)};
            r[v] = stageOutput<Ops>(k, static_cast<const double*>(guard), s[v], {x1[v], x2[v], y1[v], y2[v]});
        }
    };
    // The last stage's vector of every step waits in pending, and its outputs are
    // narrowed a stretch at a time, four per group, outside the recursion.
    alignas(32) double pending[kPendingSteps * kLanes];
    const int32_t lastLane = last % kLanes;
    auto narrowPending = [&](int32_t from, int32_t count) {
        for (int32_t n = 0; n < count; n += 4) {
            narrowGroup(pending + n * kLanes + lastLane, kLanes, gainOf(from + n), chunk.output + from + n);
        }
    };
    auto keep = [&](int32_t n, V lastVector) { Ops::store(pending + (n & (kPendingSteps - 1)) * kLanes, lastVector); };
    auto emit = [&](int32_t t, const V* r) {
        const int32_t n = t - 2 * last;
        if (n < 0 || n >= samples) return;
        keep(n, r[kVectors - 1]);
        if ((n & (kPendingSteps - 1)) == kPendingSteps - 1) narrowPending(n + 1 - kPendingSteps, kPendingSteps);
    };
    // While a stage is still waiting for its first sample or done with its last,
    // its lane computes but keeps its state.
    auto maskedStep = [&](int32_t t) {
        V s[kVectors], r[kVectors];
        compute(t, raw2, s, r);
        const V at = Ops::broadcast(t);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            const V offset = Ops::sub(at, twiceLane[v]);
            const V working = Ops::both(present[v], Ops::both(Ops::lessEqual(zero, offset), Ops::less(offset, sampleEnd)));
            x2[v] = Ops::select(working, x1[v], x2[v]);
            x1[v] = Ops::select(working, s[v], x1[v]);
            y2[v] = Ops::select(working, y1[v], y2[v]);
            y1[v] = Ops::select(working, r[v], y1[v]);
            peak = Ops::max(peak, Ops::both(working, magnitude(r[v])));
            raw2[v] = raw1[v];
            raw1[v] = r[v];
        }
        emit(t, r);
    };
    // Every stage working: a stage's output two steps back is its y2. A stage ends
    // its groups on odd steps only (t - 2i = 3 mod 4), where the grouped form
    // checks for a runaway, so only those steps need watching.
    auto fullStep = [&](int32_t t, auto watch) {
        V s[kVectors], r[kVectors];
        compute(t, y2, s, r);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            x2[v] = x1[v];
            x1[v] = s[v];
            y2[v] = y1[v];
            y1[v] = r[v];
            if constexpr (decltype(watch)::value) peak = Ops::max(peak, magnitude(r[v]));
        }
        keep(t - 2 * last, r[kVectors - 1]);
    };

    for (int32_t t = 0; t < steps;) {
        if (t >= 2 * last && t < samples) {
            // From the even step 2 * last to a multiple of four: whole pairs. The
            // steps stop where pending fills up, so that narrowing runs outside the
            // step loop and leaves its registers alone.
            while (t < samples) {
                const int32_t end = std::min(samples, t + kPendingSteps - ((t - 2 * last) & (kPendingSteps - 1)));
                for (; t < end; t += 2) {
                    fullStep(t, std::false_type{});
                    fullStep(t + 1, std::true_type{});
                }
                const int32_t kept = t - 2 * last;
                if ((kept & (kPendingSteps - 1)) == 0) narrowPending(kept - kPendingSteps, kPendingSteps);
            }
            _Pragma("GCC unroll 4")
            for (int v = 0; v < kVectors; ++v) {
                raw1[v] = y1[v];
                raw2[v] = y2[v];
            }
        } else {
            maskedStep(t++);
        }
    }

    narrowPending(samples - samples % kPendingSteps, samples % kPendingSteps);

    double lanes[4][kWidth];
    _Pragma("GCC unroll 4")
    for (int v = 0; v < kVectors; ++v) {
        Ops::store(lanes[0] + v * kLanes, x1[v]);
        Ops::store(lanes[1] + v * kLanes, x2[v]);
        Ops::store(lanes[2] + v * kLanes, y1[v]);
        Ops::store(lanes[3] + v * kLanes, y2[v]);
    }
    for (int32_t i = 0; i < stages; ++i) {
        state.x1[i] = lanes[0][i];
        state.x2[i] = lanes[1][i];
        state.y1[i] = lanes[2][i];
        state.y2[i] = lanes[3][i];
    }
    const V nearRunaway = Ops::broadcast(kRunawayLevel / 10.0);
    V runaway = Ops::notBelow(peak, nearRunaway);
    _Pragma("GCC unroll 4")
    for (int v = 0; v < kVectors; ++v) runaway = Ops::either(runaway, Ops::both(present[v], Ops::unordered(y1[v])));
    return !Ops::any(runaway);
}

template <class Ops, int kVectors> bool runWavefrontOver(CascadeState& state, const CascadeChunk& chunk) {
    return chunk.laidOut == nullptr ? runWavefront<Ops, kVectors, true>(state, chunk)
                                    : runWavefront<Ops, kVectors, false>(state, chunk);
}

} // namespace
