// SPDX-License-Identifier: MIT
// The cascade as a wavefront: stage i works on sample t - 2i at step t, one stage per
// SIMD lane, so that all stages advance together and a step costs one stage's
// dependency chain, however many stages there are. Each lane runs the stage
// recursion of the grouped form with the coefficients of the group its sample
// belongs to, so every bit is that of the grouped loop. Included once per
// instruction set; everything here has internal linkage. Every member is always
// inlined into run(), so that the lane state stays in registers.
#pragma once

#include "cascade_chunk.hpp"
#include "narrow_group.hpp"

#include "modules/cascade_filter/cascade_arithmetic.hpp"
#include "modules/cascade_filter/stage_recursion.hpp"

#include <bit>
#include <cstdint>

namespace {

// Where the lanes of a vector read their coefficients: the instructions take them
// from memory.
struct CoefficientAddresses {
    const double *b0, *b1, *b2, *a1, *a2;
};

// Lane l of the wavefront's vectors, as a double.
constexpr double kLaneIndex[kMaxStages] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};

// How many full steps run between narrowings: a group right after its four
// steps, in the shadow of the recursion; on 32-bit x86 the narrowing between the
// steps of one loop took registers that the lane state needs, and the compiler
// spilled y1 onto the chain, so there the steps run a stretch in a loop of their
// own and the groups of the stretch are narrowed after it.
constexpr int32_t kStepsPerNarrowing = sizeof(void*) == 4 ? 64 : 4;
static_assert(kStepsPerNarrowing % 4 == 0);

// The ring of kept steps whose output waits to be narrowed: a power of two that
// holds what waits at most, a stretch of full steps and the drain, and no more, so
// that a short call's frame stays small.
constexpr int32_t kPendingSteps = std::bit_ceil(static_cast<uint32_t>(kStepsPerNarrowing + 2 * kMaxStages));

// Coefficients and constants stay operands in memory (Ops::mulBy and the like):
// held in registers, they would push the stage memories onto the stack and put a
// store and a load into every stage's recursion.
// Every row starts a cache line, so that no vector read of one straddles two.
template <int kLanes> struct WavefrontOperands {
    alignas(64) double uniform[kCoefficients][kLanes]; // the chunk's one run, where it has one
    alignas(64) double guard[kLanes];
    alignas(64) double magnitudeMask[kLanes];
    // Each stage's outputs one and two samples back (y1, y2) from the step of its
    // last sample. Its inputs then (x1, x2) are those of the stage before it, or the
    // chunk's last two samples, so the two rows give the whole state.
    alignas(64) double ended[2][kMaxStages];
    // The last stage's vector of every step waits here until its group is narrowed.
    alignas(64) double pending[kPendingSteps * kLanes];
    // Where the lane state does not fit the registers (Wavefront::kHistoryInMemory),
    // the full steps' stage inputs of the last two steps, by the parity of the step,
    // and the peak.
    alignas(64) double inputs[2][kMaxStages];
    alignas(64) double peak[kLanes];
};

// kUniform: the chunk is one run, and every lane uses the same coefficients.
template <class Ops, int kVectors, bool kUniform> class Wavefront {
    using V = typename Ops::V;
    static constexpr int kLanes = Ops::kLanes;
    static_assert(kVectors * kLanes <= kMaxStages);
    // 32-bit x86 has eight vector registers, and the four memories of two AVX2
    // vectors take them all: the compiler then spills whatever it likes, y1
    // included, whose store and reload lengthen every step's chain. There the full
    // steps of eight lanes, two AVX2 vectors or one AVX-512 vector, keep x1 and x2,
    // made one and two steps before and read off the chain, in memory, and the peak
    // too; y1 and y2 stay in registers. With one AVX-512 vector the compiler's own
    // schedule fits the registers in some builds and spills a product of the step in
    // others (the DLL), so it takes the block too. SSE2 keeps the compiler's
    // schedule: the same history in memory measured slower with it.
    static constexpr bool kHistoryInMemory = sizeof(void*) == 4 && kVectors * kLanes == kMaxStages && kLanes >= 4;

    // Whether the full steps read their input sample without the ramp's and drain's
    // test for the chunk's end: at AVX2 and AVX-512 that frees registers, and the
    // peak stays in one on x64. SSE2 keeps the test: with its lane state in up to
    // four vectors, eight stages at block 64 measured 6 % slower without it.
    static constexpr bool kFullStepsUnchecked = kLanes >= 4;

public:
    [[gnu::always_inline]] Wavefront(CascadeState& filter, const CascadeChunk& planned,
                                     WavefrontOperands<kLanes>& memory)
        : state(filter), chunk(planned), input(planned.input), output(planned.output), laidOut(planned.laidOut),
          operands(memory), stages(filter.stageCount), last(stages - 1), samples(planned.groups * 4),
          present(Ops::less(Ops::load(kLaneIndex + (kVectors - 1) * kLanes), Ops::broadcast(stages))) {
        prepareOperands();
        loadLanes();
    }

    // Runs every step and writes the output, and the memories unless a stage output
    // came within a factor of ten of the runaway level or was NaN (false).
    [[gnu::always_inline]] bool run() {
        const int32_t steps = samples + 2 * last;
        for (int32_t t = 0; t < steps;) {
            if (t >= 2 * last && t < samples) {
                startStages<kVectors - 1>(last); // the full steps begin at the last stage's first step
                t = runFullSteps(t);
                keepEnded<0>(0); // stage 0 took its last sample in the last full step
            } else {
                edgeSteps(t);
                t += 2;
            }
        }
        narrowPending(samples);
        if (ranAway()) return false;
        storeEnded();
        return true;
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
        for (int v = 0; v < kVectors - 1; ++v) {
            x1[v] = Ops::load(state.x1 + v * kLanes);
            x2[v] = Ops::load(state.x2 + v * kLanes);
            y1[v] = Ops::load(state.y1 + v * kLanes);
            y2[v] = Ops::load(state.y2 + v * kLanes);
        }
        constexpr int l = (kVectors - 1) * kLanes;
        x1[kVectors - 1] = Ops::both(present, Ops::load(state.x1 + l));
        x2[kVectors - 1] = Ops::both(present, Ops::load(state.x2 + l));
        y1[kVectors - 1] = Ops::both(present, Ops::load(state.y1 + l));
        y2[kVectors - 1] = Ops::both(present, Ops::load(state.y2 + l));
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

    // The coefficients lane set v reads at step t.
    [[gnu::always_inline]] CoefficientAddresses coefficientsAt(int32_t t, int v) const {
        const int32_t at = kLaidOutBase - 1 - (t >> 1) + v * kLanes;
        return {coefficient(B0, at), coefficient(B1, at), coefficient(B2, at), coefficient(A1, at),
                coefficient(A2, at)};
    }

    // The inputs of lane sets kFirst..kEnd-1 at step t: the output the lane before
    // each lane made two steps ago (stage 0 takes the chunk's input, silence past its
    // end; kFull: a full step, which always has an input sample).
    template <int kFirst, int kEnd, bool kFull>
    [[gnu::always_inline]] void inputsAt(int32_t t, const V* twoBack, V* s) const {
        const bool hasSample = (kFull && kFullStepsUnchecked) || t < samples;
        const V first = Ops::broadcast(hasSample ? static_cast<double>(input[t]) : 0.0);
        _Pragma("GCC unroll 4")
        for (int v = kFirst; v < kEnd; ++v) s[v] = Ops::shiftIn(v == 0 ? first : twoBack[v - 1], twoBack[v]);
    }

    // One step of lane sets kFirst..kEnd-1: their inputs and next outputs.
    template <int kFirst, int kEnd, bool kFull>
    [[gnu::always_inline]] void compute(int32_t t, const V* twoBack, V* s, V* r) const {
        inputsAt<kFirst, kEnd, kFull>(t, twoBack, s);
        _Pragma("GCC unroll 4")
        for (int v = kFirst; v < kEnd; ++v) {
            r[v] = stageOutput<Ops>(coefficientsAt(t, v), static_cast<const double*>(operands.guard), s[v],
                                    {x1[v], x2[v], y1[v], y2[v]});
        }
    }

    // The kept outputs from `narrowed` (a multiple of four) up to `end`.
    [[gnu::always_inline]] void narrowPending(int32_t end) {
        const int32_t lastLane = last % kLanes;
        for (; narrowed < end; narrowed += 4) {
            const double* const group = operands.pending + (narrowed & (kPendingSteps - 1)) * kLanes + lastLane;
            narrowGroup(group, kLanes, gainOf(narrowed), output + narrowed);
        }
    }

    [[gnu::always_inline]] void keep(int32_t n, V lastVector) {
        Ops::store(operands.pending + (n & (kPendingSteps - 1)) * kLanes, lastVector);
    }

    // Two steps of the ramp or the drain, from an even one, where some stages wait for
    // their first sample or are done with their last. Only the lane sets with a
    // working stage step; in those every lane steps as in a full step, with no mask
    // on its critical path: a stage takes its memories back at the step of its first
    // sample, and they go to the state at the step of its last, so the lanes compute
    // what nothing reads before and after. That is the stage recursion on the
    // neighbouring stage's samples or on the silence past the chunk, which stays far
    // from the runaway level while the working lanes do. A stage starts on even steps
    // and ends on odd ones. The ramp's steps keep vectors in pending slots that the
    // first full stretch writes again before they are narrowed.
    [[gnu::always_inline]] void edgeSteps(int32_t t) {
        // Lane set v works from the first step of its first stage to the last step of
        // its last one; the working sets are consecutive.
        int first = 0;
        while (first < kVectors - 1 && samples - 1 + 2 * ((first + 1) * kLanes - 1) < t) ++first;
        const int end = t / (2 * kLanes) + 1 < kVectors ? t / (2 * kLanes) + 1 : kVectors;
        edgeStepsOf<0, 1>(first, end, t);
    }

    // edgeSteps for lane sets first..end-1, each range its own instance, tried in
    // order; the last range takes what is left.
    template <int kFirst, int kEnd> [[gnu::always_inline]] void edgeStepsOf(int first, int end, int32_t t) {
        if constexpr (kEnd <= kVectors) {
            if (first != kFirst || end != kEnd) {
                if constexpr (kEnd < kVectors) return edgeStepsOf<kFirst, kEnd + 1>(first, end, t);
                if constexpr (kFirst + 1 < kVectors) return edgeStepsOf<kFirst + 1, kFirst + 2>(first, end, t);
            }
            // A stage starting here is in the last working set, whose later lanes have
            // stepped since the set began; one ending here is in the first.
            if (t > 0 && t <= 2 * last) startStages<kEnd - 1>(t >> 1);
            step<false, kFirst, kEnd>(t);
            step<true, kFirst, kEnd>(t + 1);
            const int32_t ended = t + 2 - samples;
            if (ended >= 0) keepEnded<kFirst>(ended >> 1);
        }
    }

    // Stage `first`, in lane set v, starts at this step from its memories in the
    // state, which the chunk writes only at its end; so do the stages after it in the
    // set, which start again at their own steps. Later sets have not stepped yet.
    template <int v> [[gnu::always_inline]] void startStages(int32_t first) {
        V starting = Ops::lessEqual(Ops::broadcast(static_cast<double>(first)), Ops::load(kLaneIndex + v * kLanes));
        if constexpr (v == kVectors - 1) starting = Ops::both(present, starting);
        x1[v] = Ops::select(starting, Ops::load(state.x1 + v * kLanes), x1[v]);
        x2[v] = Ops::select(starting, Ops::load(state.x2 + v * kLanes), x2[v]);
        y1[v] = Ops::select(starting, Ops::load(state.y1 + v * kLanes), y1[v]);
        y2[v] = Ops::select(starting, Ops::load(state.y2 + v * kLanes), y2[v]);
    }

    // Stage i, in lane set v, has taken its last sample: its outputs are set aside,
    // and so are those of the lanes after it in the set, which are set aside again at
    // their own last steps.
    template <int v> [[gnu::always_inline]] void keepEnded(int32_t i) {
        double* const y1Ended = operands.ended[0] + v * kLanes;
        double* const y2Ended = operands.ended[1] + v * kLanes;
        if (i == v * kLanes) {
            Ops::store(y1Ended, y1[v]);
            Ops::store(y2Ended, y2[v]);
        } else {
            const V before = Ops::less(Ops::load(kLaneIndex + v * kLanes), Ops::broadcast(static_cast<double>(i)));
            Ops::store(y1Ended, Ops::select(before, Ops::load(y1Ended), y1[v]));
            Ops::store(y2Ended, Ops::select(before, Ops::load(y2Ended), y2[v]));
        }
    }

    // The ended memories into the state, lanes past the last stage, all in the last
    // set, left as they are: a stage's inputs were the outputs the stage before it
    // ended with.
    [[gnu::always_inline]] void storeEnded() {
        const double* const y1Ended = operands.ended[0];
        const double* const y2Ended = operands.ended[1];
        const V lastInput = Ops::broadcast(static_cast<double>(input[samples - 1]));
        const V inputBefore = Ops::broadcast(static_cast<double>(input[samples - 2]));
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            const int l = v * kLanes;
            const V y1Now = Ops::load(y1Ended + l), y2Now = Ops::load(y2Ended + l);
            const V x1Now = Ops::shiftIn(v == 0 ? lastInput : Ops::load(y1Ended + l - kLanes), y1Now);
            const V x2Now = Ops::shiftIn(v == 0 ? inputBefore : Ops::load(y2Ended + l - kLanes), y2Now);
            if (v == kVectors - 1) {
                Ops::store(state.x1 + l, Ops::select(present, x1Now, Ops::load(state.x1 + l)));
                Ops::store(state.x2 + l, Ops::select(present, x2Now, Ops::load(state.x2 + l)));
                Ops::store(state.y1 + l, Ops::select(present, y1Now, Ops::load(state.y1 + l)));
                Ops::store(state.y2 + l, Ops::select(present, y2Now, Ops::load(state.y2 + l)));
            } else {
                Ops::store(state.x1 + l, x1Now);
                Ops::store(state.x2 + l, x2Now);
                Ops::store(state.y1 + l, y1Now);
                Ops::store(state.y2 + l, y2Now);
            }
        }
    }

    // Every stage working: a stage's output two steps back is its y2. A stage ends
    // its groups on odd steps only (t - 2i = 3 mod 4), where the grouped form
    // checks for a runaway, so only those steps need watching.
    // kFull: a full step, where every stage works on a sample of the chunk; there x1,
    // x2 and the peak are in operands where the lane state does not fit the
    // registers (kInMemory). The ramp and drain keep them in registers.
    // Lane sets kFirst..kEnd-1 step. The set before them has ended, but the first
    // of them takes its last outputs in the two steps after: they move on unstepped.
    template <bool kWatch, int kFirst = 0, int kEnd = kVectors, bool kFull = false>
    [[gnu::always_inline]] void step(int32_t t) {
        constexpr bool kInMemory = kFull && kHistoryInMemory;
        V r[kVectors];
        if constexpr (kInMemory) {
            stepOverHistory<kWatch ? 1 : 0>(t, r);
        } else {
            V s[kVectors];
            compute<kFirst, kEnd, kFull>(t, y2, s, r);
            _Pragma("GCC unroll 4")
            for (int v = kFirst; v < kEnd; ++v) {
                x2[v] = x1[v];
                x1[v] = s[v];
            }
        }
        if constexpr (kFirst > 0) y2[kFirst - 1] = y1[kFirst - 1];
        _Pragma("GCC unroll 4")
        for (int v = kFirst; v < kEnd; ++v) {
            y2[v] = y1[v];
            y1[v] = r[v];
            if constexpr (kWatch && kInMemory) {
                Ops::raisePeakAt(operands.peak, operands.magnitudeMask, r[v]);
            } else if constexpr (kWatch) {
                peak = Ops::max(peak, magnitude(r[v]));
            }
        }
        if constexpr (kEnd == kVectors) keep(t - 2 * last, r[kVectors - 1]);
    }

    // A full step's outputs with x1 and x2 in memory: step t finds x2 in
    // inputs[t & 1] and x1 in the other, and leaves its inputs in inputs[t & 1]. The
    // full steps alternate even and odd from an even one, so the parity is known; and
    // every full step has an input sample.
    template <int kOlder> [[gnu::always_inline]] void stepOverHistory(int32_t t, V* r) {
        const V first = Ops::broadcast(static_cast<double>(input[t]));
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            r[v] = Ops::stageOutputOverHistory(coefficientsAt(t, v), static_cast<const double*>(operands.guard),
                                               v == 0 ? first : y2[v - 1], y1[v], y2[v],
                                               operands.inputs[kOlder] + v * kLanes,
                                               operands.inputs[1 - kOlder] + v * kLanes);
        }
    }

    [[gnu::always_inline]] void fourFullSteps(int32_t t) {
        step<false, 0, kVectors, true>(t);
        step<true, 0, kVectors, true>(t + 1);
        step<false, 0, kVectors, true>(t + 2);
        step<true, 0, kVectors, true>(t + 3);
    }

    // From the even step 2 * last to the chunk's last sample, kStepsPerNarrowing
    // steps at a time and the groups of outputs they kept narrowed after them; the
    // rest four steps at a time, narrowed with the drain; a last pair where 2 * last
    // is not a multiple of four. Returns the step after them. Where the lane state does not fit
    // the registers, x1, x2 and the peak stay in memory for the stretch.
    [[gnu::always_inline]] int32_t runFullSteps(int32_t t) {
        if constexpr (kHistoryInMemory) {
            _Pragma("GCC unroll 4")
            for (int v = 0; v < kVectors; ++v) {
                Ops::store(operands.inputs[0] + v * kLanes, x2[v]);
                Ops::store(operands.inputs[1] + v * kLanes, x1[v]);
            }
            Ops::store(operands.peak, peak);
        }
        if constexpr (kStepsPerNarrowing == 4) {
            for (; t + 4 <= samples; t += 4) {
                fourFullSteps(t);
                narrowPending(t + 4 - 2 * last);
            }
        } else {
            for (; t + kStepsPerNarrowing <= samples; t += kStepsPerNarrowing) {
                for (int32_t step = 0; step < kStepsPerNarrowing; step += 4) fourFullSteps(t + step);
                narrowPending(t + kStepsPerNarrowing - 2 * last);
            }
            for (; t + 4 <= samples; t += 4) fourFullSteps(t);
        }
        if (t < samples) {
            step<false, 0, kVectors, true>(t);
            step<true, 0, kVectors, true>(t + 1);
            t += 2;
        }
        if constexpr (kHistoryInMemory) {
            peak = Ops::load(operands.peak);
            _Pragma("GCC unroll 4")
            for (int v = 0; v < kVectors; ++v) {
                x1[v] = Ops::load(operands.inputs[1] + v * kLanes);
                x2[v] = Ops::load(operands.inputs[0] + v * kLanes);
            }
        }
        return t;
    }

    [[gnu::always_inline]] bool ranAway() const {
        V away = Ops::notBelow(peak, Ops::broadcast(kRunawayLevel / 10.0));
        _Pragma("GCC unroll 4")
        for (int v = 0; v < kVectors; ++v) {
            const V unordered = Ops::unordered(Ops::load(operands.ended[0] + v * kLanes));
            away = Ops::either(away, v == kVectors - 1 ? Ops::both(present, unordered) : unordered);
        }
        return Ops::any(away);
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
    // The lanes of the last set that hold a stage; every lane of the sets before it does.
    const V present;
    // The largest output magnitude met in the watched steps, across lanes and
    // vectors in one register, working or not; below a tenth of the runaway level,
    // eight stages cannot sum up to it. A NaN, which the maximum may pass over, stays in the memories and is
    // found there.
    V peak = Ops::broadcast(0.0);
    int32_t narrowed = 0; // outputs written so far
};

template <class Ops, int kVectors> bool runWavefrontOver(CascadeState& state, const CascadeChunk& chunk) {
    WavefrontOperands<Ops::kLanes> operands;
    if (chunk.laidOut == nullptr) return Wavefront<Ops, kVectors, true>(state, chunk, operands).run();
    return Wavefront<Ops, kVectors, false>(state, chunk, operands).run();
}

} // namespace
