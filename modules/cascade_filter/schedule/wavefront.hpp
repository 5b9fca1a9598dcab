// SPDX-License-Identifier: MIT
// The cascade as a wavefront: stage i works on sample t - 2i at step t, one stage per
// SIMD lane, so that all stages advance together and a step costs one stage's
// dependency chain, however many stages there are. Each lane runs the stage
// recursion of the grouped form with the coefficients of the group its sample
// belongs to, so every bit is that of the grouped loop. Included once per
// instruction set; everything here has internal linkage. Every member is always
// inlined into run(), so that the lane state stays in registers.
#pragma once

#include "cascade_arithmetic.hpp"
#include "cascade_chunk.hpp"
#include "narrow_group.hpp"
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

// Steps whose output waits before it is narrowed; a power of two. Short stretches
// let the processor narrow one while the next one's steps run: at 256 the narrowing
// waited for the recursion, about 5% of a step at every level.
constexpr int32_t kPendingSteps = 16;
static_assert((kPendingSteps & (kPendingSteps - 1)) == 0 && kPendingSteps % 4 == 0);

// Coefficients and constants stay operands in memory (Ops::mulBy and the like):
// held in registers, they would push the stage memories onto the stack and put a
// store and a load into every stage's recursion.
// Every row starts a cache line, so that no vector read of one straddles two.
template <int kLanes> struct WavefrontOperands {
    alignas(64) double uniform[kCoefficients][kLanes]; // the chunk's one run, where it has one
    alignas(64) double guard[kLanes];
    alignas(64) double magnitudeMask[kLanes];
    // The last stage's vector of every step waits here, and its outputs are narrowed
    // a stretch at a time, four per group, outside the recursion.
    alignas(64) double pending[kPendingSteps * kLanes];
};

// kUniform: the chunk is one run, and every lane uses the same coefficients.
template <class Ops, int kVectors, bool kUniform> class Wavefront {
    using V = typename Ops::V;
    static constexpr int kLanes = Ops::kLanes;
    static_assert(kVectors * kLanes <= kMaxStages);

public:
    [[gnu::always_inline]] Wavefront(CascadeState& filter, const CascadeChunk& planned,
                                     WavefrontOperands<kLanes>& memory)
        : state(filter), chunk(planned), input(planned.input), output(planned.output), laidOut(planned.laidOut),
          operands(memory), stages(filter.stageCount), last(stages - 1), samples(planned.groups * 4) {
        prepareOperands();
        loadLanes();
    }

    // Runs every step, writes the output and the memories; false when a stage output
    // came within a factor of ten of the runaway level, or was NaN.
    [[gnu::always_inline]] bool run() {
        const int32_t steps = samples + 2 * last;
        for (int32_t t = 0; t < steps;) {
            if (t >= 2 * last && t < samples) {
                t = runFullSteps(t);
            } else {
                maskedStep(t++);
            }
        }
        narrowPending(samples - samples % kPendingSteps, samples % kPendingSteps);
        storeLanes();
        return !ranAway();
    }

private:
    [[gnu::always_inline]] void prepareOperands() {
        if constexpr (kUniform) {
            const CoefficientRun& only = chunk.runs[0];
            const double values[kCoefficients] = {only.b0, only.b1, only.b2, only.a1, only.a2};
            for (int k = 0; k < kCoefficients; ++k) {
                for (int l = 0; l < kLanes; ++l) operands.uniform[k][l] = values[k];
            }
        }
        for (int l = 0; l < kLanes; ++l) {
            operands.guard[l] = kRecursionGuard;
            operands.magnitudeMask[l] = std::bit_cast<double>(~(uint64_t{1} << 63));
        }
    }

    // Lanes past the last stage start from silence and are never stored: they
    // filter the last stage's output once more, and the watch may see them.
    [[gnu::always_inline]] void loadLanes() {
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            double twice[kLanes], index[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                index[l] = v * kLanes + l;
                twice[l] = 2.0 * index[l];
            }
            twiceLane[v] = Ops::load(twice);
            present[v] = Ops::less(Ops::load(index), Ops::broadcast(stages));
            x1[v] = Ops::both(present[v], Ops::load(state.x1 + v * kLanes));
            x2[v] = Ops::both(present[v], Ops::load(state.x2 + v * kLanes));
            y1[v] = Ops::both(present[v], Ops::load(state.y1 + v * kLanes));
            y2[v] = Ops::both(present[v], Ops::load(state.y2 + v * kLanes));
            raw1[v] = y1[v];
            raw2[v] = y2[v];
        }
    }

    [[gnu::always_inline]] V magnitude(V value) const { return Ops::andWith(operands.magnitudeMask, value); }

    [[gnu::always_inline]] const double* coefficient(int k, int32_t at) const {
        if constexpr (kUniform) {
            return operands.uniform[k];
        } else {
            return laidOut->values[k] + at;
        }
    }

    [[gnu::always_inline]] double gainOf(int32_t n) const {
        if constexpr (kUniform) {
            return chunk.runs[0].outputGain;
        } else {
            return laidOut->outputGain[n >> 2];
        }
    }

    // One step: every lane's next output from its input, which is the output the
    // lane before it made two steps ago (stage 0 takes the chunk's input).
    [[gnu::always_inline]] void compute(int32_t t, const V* twoBack, V* s, V* r) const {
        const V first = Ops::broadcast(t < samples ? static_cast<double>(input[t]) : 0.0);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) s[v] = Ops::shiftIn(v == 0 ? first : twoBack[v - 1], twoBack[v]);
        const int32_t run = kLaidOutBase - 1 - (t >> 1);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            const int32_t at = run + v * kLanes;
            const CoefficientAddresses k{coefficient(B0, at), coefficient(B1, at), coefficient(B2, at),
                                         coefficient(A1, at), coefficient(A2, at)};
            r[v] = stageOutput<Ops>(k, static_cast<const double*>(operands.guard), s[v], {x1[v], x2[v], y1[v], y2[v]});
        }
    }

    [[gnu::always_inline]] void narrowPending(int32_t from, int32_t count) {
        const int32_t lastLane = last % kLanes;
        for (int32_t n = 0; n < count; n += 4) {
            narrowGroup(operands.pending + n * kLanes + lastLane, kLanes, gainOf(from + n), output + from + n);
        }
    }

    [[gnu::always_inline]] void keep(int32_t n, V lastVector) {
        Ops::store(operands.pending + (n & (kPendingSteps - 1)) * kLanes, lastVector);
    }

    [[gnu::always_inline]] void emit(int32_t t, const V* r) {
        const int32_t n = t - 2 * last;
        if (n < 0 || n >= samples) return;
        keep(n, r[kVectors - 1]);
        if ((n & (kPendingSteps - 1)) == kPendingSteps - 1) narrowPending(n + 1 - kPendingSteps, kPendingSteps);
    }

    // While a stage is still waiting for its first sample or done with its last,
    // its lane computes but keeps its state.
    [[gnu::always_inline]] void maskedStep(int32_t t) {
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
    }

    // Every stage working: a stage's output two steps back is its y2. A stage ends
    // its groups on odd steps only (t - 2i = 3 mod 4), where the grouped form
    // checks for a runaway, so only those steps need watching.
    template <bool kWatch> [[gnu::always_inline]] void fullStep(int32_t t) {
        V s[kVectors], r[kVectors];
        compute(t, y2, s, r);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            x2[v] = x1[v];
            x1[v] = s[v];
            y2[v] = y1[v];
            y1[v] = r[v];
            if constexpr (kWatch) peak = Ops::max(peak, magnitude(r[v]));
        }
        keep(t - 2 * last, r[kVectors - 1]);
    }

    // From the even step 2 * last to a multiple of four: whole pairs. The steps stop
    // where pending fills up, so that narrowing runs outside the step loop and
    // leaves its registers alone. Returns the step after them.
    [[gnu::always_inline]] int32_t runFullSteps(int32_t t) {
        while (t < samples) {
            const int32_t end = std::min(samples, t + kPendingSteps - ((t - 2 * last) & (kPendingSteps - 1)));
            for (; t < end; t += 2) {
                fullStep<false>(t);
                fullStep<true>(t + 1);
            }
            const int32_t kept = t - 2 * last;
            if ((kept & (kPendingSteps - 1)) == 0) narrowPending(kept - kPendingSteps, kPendingSteps);
        }
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            raw1[v] = y1[v];
            raw2[v] = y2[v];
        }
        return t;
    }

    [[gnu::always_inline]] void storeLanes() {
        double lanes[4][kVectors * kLanes];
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
    }

    [[gnu::always_inline]] bool ranAway() const {
        const V nearRunaway = Ops::broadcast(kRunawayLevel / 10.0);
        V runaway = Ops::notBelow(peak, nearRunaway);
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) runaway = Ops::either(runaway, Ops::both(present[v], Ops::unordered(y1[v])));
        return Ops::any(runaway);
    }

    CascadeState& state;
    const CascadeChunk& chunk;
    const float* const input;
    float* const output;
    const LaidOutCoefficients* const laidOut;
    WavefrontOperands<kLanes>& operands;
    const int32_t stages, last, samples;
    // Lane state: the stage's inputs and outputs one and two samples back.
    V x1[kVectors], x2[kVectors], y1[kVectors], y2[kVectors];
    // The outputs of the last two steps, whether or not a lane was working.
    V raw1[kVectors], raw2[kVectors];
    V twiceLane[kVectors], present[kVectors];
    // The largest output magnitude met while working, across lanes and vectors in
    // one register; below a tenth of the runaway level, eight stages cannot sum up
    // to it. A NaN, which the maximum may pass over, stays in the memories and is
    // found there.
    V peak = Ops::broadcast(0.0);
    const V zero = Ops::broadcast(0.0);
    const V sampleEnd = Ops::broadcast(samples);
};

template <class Ops, int kVectors> bool runWavefrontOver(CascadeState& state, const CascadeChunk& chunk) {
    WavefrontOperands<Ops::kLanes> operands;
    if (chunk.laidOut == nullptr) return Wavefront<Ops, kVectors, true>(state, chunk, operands).run();
    return Wavefront<Ops, kVectors, false>(state, chunk, operands).run();
}

} // namespace
