// SPDX-License-Identifier: MIT
// The cascade loop in its plain grouped form: one group of four after another through
// every stage, the memories in the state. The reference the fast loops match bit
// for bit, and their fallback where a cascade runs away.
#include "cascade_grouped.hpp"

#include "cascade_arithmetic.hpp"
#include "coefficient_design.hpp"
#include "scalar_lanes.hpp"
#include "stage_recursion.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

void checkControls(CascadeState& state, float cutoff, float resonance) {
    if (cutoff != state.lastCutoff || resonance != state.lastResonance) updateCoefficients(state, cutoff, resonance);
}

// Four consecutive samples through every active stage; the sums are grouped as the
// unrolled recursion reads, so their rounding differs from filterSample's.
void filterGroup(CascadeState& state, const float* input, float* output) {
    using Scalar = ScalarLanes;
    const CascadeState& k = state;
    double s0 = input[0], s1 = input[1], s2 = input[2], s3 = input[3];
    for (int i = 0; i < state.stageCount; ++i) {
        const double X1 = state.x1[i], X2 = state.x2[i], Y1 = state.y1[i], Y2 = state.y2[i];
        const double r0 = stageOutput<Scalar>(k, kRecursionGuard, s0, {X1, X2, Y1, Y2});
        const double r1 = stageOutput<Scalar>(k, kRecursionGuard, s1, {s0, X1, r0, Y1});
        const double r2 = stageOutput<Scalar>(k, kRecursionGuard, s2, {s1, s0, r1, r0});
        const double r3 = stageOutput<Scalar>(k, kRecursionGuard, s3, {s2, s1, r2, r1});
        state.x1[i] = s3;
        state.x2[i] = s2;
        state.y1[i] = r3;
        state.y2[i] = r2;
        s0 = r0;
        s1 = r1;
        s2 = r2;
        s3 = r3;
    }
    output[0] = narrowOutput(s0 * state.outputGain);
    output[1] = narrowOutput(s1 * state.outputGain);
    output[2] = narrowOutput(s2 * state.outputGain);
    output[3] = narrowOutput(s3 * state.outputGain);
}

} // namespace

// Sums in the textbook order (b1 before b2), not the stage recursion's: the few
// samples after a call's last whole group have always been computed so.
float filterSample(CascadeState& state, float input) {
    double x = input;
    for (int i = 0; i < state.stageCount; ++i) {
        const double y = state.b0 * x + state.b1 * state.x1[i] + state.b2 * state.x2[i] - state.a1 * state.y1[i] -
                         state.a2 * state.y2[i] + kRecursionGuard;
        state.x2[i] = state.x1[i];
        state.x1[i] = x;
        state.y2[i] = state.y1[i];
        state.y1[i] = y;
        x = y;
    }
    return narrowOutput(x * state.outputGain);
}

void clearRunawayMemories(CascadeState& state) {
    double level = 0.0;
    for (int i = 0; i < state.stageCount; ++i) level += std::fabs(state.y1[i]);
    if (!(level < kRunawayLevel)) clearStageMemories(state, state.stageCount);
}

void filterGroupedRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    const float* input = buffers.input;
    const float* cutoff = buffers.cutoff;
    const float* resonance = buffers.resonance;
    float* output = buffers.output;
    int32_t n = 0;
    for (; count - n >= 4; n += 4) {
        // New coefficients serve the whole group, samples before the checked one included.
        const int32_t check = n + kControlCheckOffset[state.controlPhase];
        checkControls(state, cutoff[check], resonance[check]);
        filterGroup(state, input + n, output + n);
        clearRunawayMemories(state);
        state.controlPhase = (state.controlPhase + 4) & state.controlMask;
        countSilence(state, output[n + 3]);
    }
    for (; n < count; ++n) {
        if (state.controlPhase == 0) checkControls(state, cutoff[n], resonance[n]);
        output[n] = filterSample(state, input[n]);
        countSilence(state, output[n]);
        state.controlPhase = (state.controlPhase + 1) & state.controlMask;
    }
    clearRunawayMemories(state);
}
