#include "cascade_process.hpp"

#include "cascade_arithmetic.hpp"
#include "cascade_chunk.hpp"
#include "cascade_grouped.hpp"
#include "coefficient_design.hpp"
#include "float_control.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace {

// clearRunawayMemories for one stage: !(|y| < kRunawayLevel), NaN included, on the
// bits, so that the test leaves the recursion alone and becomes a branch.
bool runAway(double y) {
    constexpr uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFF;
    constexpr uint64_t kLevelBits = std::bit_cast<uint64_t>(kRunawayLevel);
    return (std::bit_cast<uint64_t>(y) & kMagnitude) >= kLevelBits;
}

CoefficientRun runFrom(const CascadeState& state, int32_t group) {
    return {group, state.b0, state.b1, state.b2, state.a1, state.a2, state.outputGain};
}

// One stage: its memories and the coefficients stay in registers across the
// groups, the control checks inline, as each group needs them.
void filterOneStage(CascadeState& state, const float* input, const float* cutoff, const float* resonance,
                    float* output, int32_t groups) {
    double x1 = state.x1[0], x2 = state.x2[0], y1 = state.y1[0], y2 = state.y2[0];
    double b0 = state.b0, b1 = state.b1, b2 = state.b2, a1 = state.a1, a2 = state.a2, gain = state.outputGain;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t check = 4 * g + kControlCheckOffset[state.controlPhase];
        if (cutoff[check] != state.lastCutoff || resonance[check] != state.lastResonance) {
            updateCoefficients(state, cutoff[check], resonance[check]);
            b0 = state.b0, b1 = state.b1, b2 = state.b2, a1 = state.a1, a2 = state.a2, gain = state.outputGain;
        }
        for (int32_t n = 4 * g; n < 4 * g + 4; ++n) {
            const double s = input[n];
            const double y = b0 * s + b2 * x2 + b1 * x1 - a1 * y1 - a2 * y2 + kRecursionGuard;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            output[n] = narrowOutput(y * gain);
        }
        state.controlPhase = (state.controlPhase + 4) & state.controlMask;
        countSilence(state, output[4 * g + 3]);
        if (runAway(y1)) x1 = x2 = y1 = y2 = 0.0;
    }
    state.x1[0] = x1;
    state.x2[0] = x2;
    state.y1[0] = y1;
    state.y2[0] = y2;
}

// Two stages or more, whole groups, a chunk at a time: first the control checks of
// the chunk, which fix each group's coefficients, then the stages over all of it.
// The updates of a chunk share one stay in the truncating mode. A group's
// arithmetic runs under the floating-point state its control check leaves, as it
// would one group at a time: the caller's until the first update of the call, the
// saved one after it; a chunk therefore never spans that first update. A chunk
// whose outputs come near the runaway level runs again in the grouped form, which
// checks for it after every group.
void filterStagesInWavefront(SimdLevel level, CascadeState& state, int32_t start, int32_t groups) {
    const float* input = state.pinInput + start;
    const float* cutoff = state.pinCutoff + start;
    const float* resonance = state.pinResonance + start;
    float* output = state.pinOutput + start;
    const uint32_t callerMxcsr = readMxcsr();
    bool updated = false;
    CoefficientRun runs[kChunkGroups];
    for (int32_t first = 0; first < groups;) {
        const CascadeState before = state;
        int32_t count = 0, runCount = 0;
        int32_t phase = state.controlPhase;
        float lastCutoff = state.lastCutoff, lastResonance = state.lastResonance;
        bool truncating = false;
        for (; first + count < groups; ++count) {
            // Coefficients laid out per group fit kChunkGroups; one run may go on
            // for the whole call, and the wavefront drains only at its end.
            if (count >= kChunkGroups && runCount > 1) break;
            const int32_t check = 4 * (first + count) + kControlCheckOffset[phase];
            float cutoffNow = cutoff[check], resonanceNow = resonance[check];
            if (cutoffNow != lastCutoff || resonanceNow != lastResonance) {
                if (!updated && count > 0 && callerMxcsr != savedMxcsr) break;
                if (count >= kChunkGroups) break;
                if (!truncating) enterTruncatingMode(cutoffNow, resonanceNow);
                truncating = true;
                updateCoefficientsTruncating(state, cutoffNow, resonanceNow);
                lastCutoff = state.lastCutoff;
                lastResonance = state.lastResonance;
                updated = true;
                runs[runCount++] = runFrom(state, count);
            } else if (count == 0) {
                runs[runCount++] = runFrom(state, 0);
            }
            phase = (phase + 4) & state.controlMask;
        }
        if (truncating) leaveTruncatingMode();
        state.controlPhase = phase;
        const CascadeChunk chunk{input + 4 * first, output + 4 * first, count, runs, runCount};
        const bool inRange = level == SimdLevel::Avx2 ? runWavefrontAvx2(state, chunk) : runWavefrontSse2(state, chunk);
        if (inRange) {
            for (int32_t g = first; g < first + count; ++g) countSilence(state, output[4 * g + 3]);
        } else {
            state = before;
            filterGroupedRange(state, start + 4 * first, 4 * count);
        }
        first += count;
    }
}

} // namespace

SimdLevel bestSimdLevel() { return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2; }

void clearStageMemories(CascadeState& state, int count) {
    for (int i = 0; i < count; ++i) {
        state.x1[i] = 0.0;
        state.x2[i] = 0.0;
        state.y1[i] = 0.0;
        state.y2[i] = 0.0;
    }
}

void filterRange(CascadeState& state, int32_t start, int32_t count) { filterRangeAt(bestSimdLevel(), state, start, count); }

void filterRangeAt(SimdLevel level, CascadeState& state, int32_t start, int32_t count) {
    const float* input = state.pinInput + start;
    const float* cutoff = state.pinCutoff + start;
    const float* resonance = state.pinResonance + start;
    float* output = state.pinOutput + start;
    const int32_t groups = count / 4;
    if (groups > 0 && state.stageCount == 1) {
        filterOneStage(state, input, cutoff, resonance, output, groups);
    } else if (groups > 0) {
        filterStagesInWavefront(level, state, start, groups);
    }
    int32_t n = 4 * groups;
    for (; n < count; ++n) {
        if (state.controlPhase == 0 && (cutoff[n] != state.lastCutoff || resonance[n] != state.lastResonance)) {
            updateCoefficients(state, cutoff[n], resonance[n]);
        }
        output[n] = filterSample(state, input[n]);
        countSilence(state, output[n]);
        state.controlPhase = (state.controlPhase + 1) & state.controlMask;
    }
    clearRunawayMemories(state);
}

int32_t skipSilentInput(CascadeState& state, int32_t start, int32_t count) {
    const float* input = state.pinInput + start;
    float* output = state.pinOutput + start;
    // Eight samples at a time while all of them are zeros of either sign, then one by one.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps();
    int32_t n = 0;
    for (; count - n >= 8; n += 8) {
        const __m128 any = _mm_or_ps(_mm_loadu_ps(input + n), _mm_loadu_ps(input + n + 4));
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_and_ps(any, magnitude), zero)) != 0) break;
        _mm_storeu_ps(output + n, zero);
        _mm_storeu_ps(output + n + 4, zero);
    }
    for (; n < count && input[n] == 0.0f; ++n) output[n] = 0.0f;
    const int64_t silent = int64_t{state.silentSamples} + n;
    state.silentSamples = static_cast<int32_t>(std::min<int64_t>(silent, std::numeric_limits<int32_t>::max()));
    return n;
}

bool countDownTail(CascadeState& state, int32_t start, int32_t count) {
    float* output = state.pinOutput + start;
    for (int32_t n = 0; n < count; ++n) output[n] = 0.0f;
    const int32_t floor = std::numeric_limits<int32_t>::min();
    const int32_t used = count > 0 ? count : 0;
    state.tailSamples = state.tailSamples < floor + used ? floor : state.tailSamples - used;
    return state.tailSamples <= 0;
}
