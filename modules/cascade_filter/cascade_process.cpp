#include "cascade_process.hpp"

#include "cascade_arithmetic.hpp"
#include "cascade_chunk.hpp"
#include "cascade_grouped.hpp"
#include "coefficient_batch.hpp"
#include "float_control.hpp"
#include "scalar_lanes.hpp"
#include "stage_recursion.hpp"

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

void takeRun(CascadeState& state, const CoefficientRun& run) {
    state.b0 = run.b0;
    state.b1 = run.b1;
    state.b2 = run.b2;
    state.a1 = run.a1;
    state.a2 = run.a2;
    state.outputGain = run.outputGain;
}

// What a chunk's control checks, made before any of its samples, make of its
// coefficients. One stage and a chunk of a single run take the runs; the wavefront
// over more than one run takes them laid out.
struct ChunkPlan {
    int32_t groups = 0;
    int32_t runCount = 0;
    CoefficientRun runs[kChunkGroups];
    bool laidOut = false;
    LaidOutCoefficients laidOutRuns;
};

// The control checks of a chunk: how many groups it takes, and which of them find
// new controls, with those controls.
struct ChunkChecks {
    int32_t groups = 0;
    int32_t updates = 0;
    float cutoffs[kChunkGroups], resonances[kChunkGroups];
    int32_t updateGroups[kChunkGroups];
};

// Checks the controls of groups [0, available) as the grouped form does one group at
// a time. With the control mask below 4 (it is 3 and never changes) every group
// checks at the same offset. Each check is compared with the one before it, the
// first with the latest update's controls, which is the same as comparing each with
// the latest update's: a check that finds nothing new equals them, one that does
// becomes them, and a NaN differs from everything. A chunk takes at most
// kChunkGroups groups while the coefficients change, or goes on to the first change
// in one run; with firstUpdateEndsChunk it ends before its first update unless that
// update is at its first group.
void checkControls(const CascadeState& state, const float* cutoff, const float* resonance, int32_t available,
                   bool firstUpdateEndsChunk, ChunkChecks& checks) {
    const int32_t offset = kControlCheckOffset[state.controlPhase];
    const int32_t window = std::min(available, kChunkGroups);
    // seen[1 + g] is group g's check, seen[0] the latest update's controls; the three
    // entries past the window are defined and never count.
    float seenCutoff[kChunkGroups + 4], seenResonance[kChunkGroups + 4];
    seenCutoff[0] = state.lastCutoff;
    seenResonance[0] = state.lastResonance;
    for (int32_t g = 0; g < window; ++g) {
        seenCutoff[1 + g] = cutoff[4 * g + offset];
        seenResonance[1 + g] = resonance[4 * g + offset];
    }
    for (int32_t g = window; g < window + 3; ++g) {
        seenCutoff[1 + g] = seenCutoff[window];
        seenResonance[1 + g] = seenResonance[window];
    }
    int32_t updates = 0;
    for (int32_t g = 0; g < window; g += 4) {
        const __m128 cutoffs = _mm_loadu_ps(seenCutoff + 1 + g);
        const __m128 resonances = _mm_loadu_ps(seenResonance + 1 + g);
        const __m128 changed = _mm_or_ps(_mm_cmpneq_ps(cutoffs, _mm_loadu_ps(seenCutoff + g)),
                                         _mm_cmpneq_ps(resonances, _mm_loadu_ps(seenResonance + g)));
        const int lanes = _mm_movemask_ps(changed) & ((1 << std::min(4, window - g)) - 1);
        if (lanes == 0xF) {
            _mm_storeu_ps(checks.cutoffs + updates, cutoffs);
            _mm_storeu_ps(checks.resonances + updates, resonances);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(checks.updateGroups + updates),
                             _mm_add_epi32(_mm_set1_epi32(g), _mm_setr_epi32(0, 1, 2, 3)));
            updates += 4;
            continue;
        }
        for (int32_t l = 0; l < 4; ++l) {
            if ((lanes >> l & 1) == 0) continue;
            checks.cutoffs[updates] = seenCutoff[1 + g + l];
            checks.resonances[updates] = seenResonance[1 + g + l];
            checks.updateGroups[updates++] = g + l;
        }
    }
    checks.updates = updates;
    checks.groups = window;
    if (updates > 0 && firstUpdateEndsChunk && checks.updateGroups[0] > 0) {
        checks.groups = checks.updateGroups[0];
        checks.updates = 0;
    } else if (updates == 0) {
        int32_t g = window;
        while (g < available && cutoff[4 * g + offset] == state.lastCutoff &&
               resonance[4 * g + offset] == state.lastResonance) {
            ++g;
        }
        checks.groups = g;
    }
}

// Checks the controls of the chunk from group `first` on and applies their updates to
// state. The updates of a chunk are designed together in one stay in the truncating
// mode. A group's arithmetic runs under the floating-point state its control check
// leaves, as it would one group at a time: the caller's until the first update of
// the call, the saved one after it; a chunk therefore never spans that first update.
void planChunk(SimdLevel level, CascadeState& state, const float* cutoff, const float* resonance, int32_t first,
               int32_t groups, bool& updated, uint32_t callerMxcsr, ChunkPlan& plan) {
    ChunkChecks checks;
    checkControls(state, cutoff + 4 * first, resonance + 4 * first, groups - first,
                  !updated && callerMxcsr != savedMxcsr, checks);
    const int32_t count = checks.groups, updates = checks.updates;
    const int32_t* const updateGroups = checks.updateGroups;
    if (count > 0) state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    updated = updated || updates > 0;
    plan.groups = count;
    plan.runCount = 0;
    plan.laidOut = false;
    if (updates == 0 || updateGroups[0] > 0) plan.runs[plan.runCount++] = runFrom(state, 0);
    if (updates == 0) return;

    static_assert(kChunkGroups <= DesignedUpdates::kCapacity);
    DesignedUpdates designed;
    enterTruncatingMode();
    designUpdates(level, state, checks.cutoffs, checks.resonances, updates, designed);
    leaveTruncatingMode();
    state.lastCutoff = checks.cutoffs[updates - 1];
    state.lastResonance = checks.resonances[updates - 1];
    if (state.stageCount > 1 && plan.runCount + updates > 1) {
        plan.laidOut = true;
        const auto layOut = level == SimdLevel::Avx2 ? layOutAvx2 : layOutSse2;
        takeRun(state, layOut(plan.laidOutRuns, runFrom(state, 0), designed, updateGroups, updates, count));
        return;
    }
    // A copy whose address nothing takes, so that it stays in registers.
    CoefficientRun current = runFrom(state, 0);
    for (int32_t k = 0; k < updates; ++k) {
        applyUpdate(current, designed.entry(k));
        current.firstGroup = updateGroups[k];
        plan.runs[plan.runCount++] = current;
    }
    takeRun(state, current);
}

// One stage's memories, held in registers by the loops below.
using Memories = StageMemories<double>;

Memories memoriesOfFirstStage(const CascadeState& state) {
    return {state.x1[0], state.x2[0], state.y1[0], state.y2[0]};
}

void storeFirstStage(CascadeState& state, const Memories& m) {
    state.x1[0] = m.x1;
    state.x2[0] = m.x2;
    state.y1[0] = m.y1;
    state.y2[0] = m.y2;
}

// One group of four through one stage, then the silence count and the runaway check
// the grouped form makes after every group.
inline void filterOneStageGroup(CascadeState& state, Memories& m, const CoefficientRun& c, const float* input,
                                float* output) {
    for (int32_t n = 0; n < 4; ++n) {
        const double s = input[n];
        const double y = stageOutput<ScalarLanes>(c, kRecursionGuard, s, m);
        m.x2 = m.x1;
        m.x1 = s;
        m.y2 = m.y1;
        m.y1 = y;
        output[n] = narrowOutput(y * c.outputGain);
    }
    countSilence(state, output[3]);
    if (runAway(m.y1)) m = {};
}

// One stage while the control checks find nothing new, each check inline beside
// the group it serves; returns the first group whose check changes the controls.
int32_t filterOneStageSteady(CascadeState& state, const float* input, const float* cutoff, const float* resonance,
                             float* output, int32_t first, int32_t groups) {
    Memories m = memoriesOfFirstStage(state);
    const CoefficientRun c = runFrom(state, 0);
    int32_t g = first;
    for (; g < groups; ++g) {
        const int32_t check = 4 * g + kControlCheckOffset[state.controlPhase];
        if (cutoff[check] != state.lastCutoff || resonance[check] != state.lastResonance) break;
        filterOneStageGroup(state, m, c, input + 4 * g, output + 4 * g);
        state.controlPhase = (state.controlPhase + 4) & state.controlMask;
    }
    storeFirstStage(state, m);
    return g;
}

// One stage over a planned chunk, each run's coefficients in registers while it lasts.
void filterOneStage(CascadeState& state, const CascadeChunk& chunk) {
    Memories m = memoriesOfFirstStage(state);
    for (int32_t r = 0; r < chunk.runCount; ++r) {
        const CoefficientRun run = chunk.runs[r];
        const int32_t end = r + 1 < chunk.runCount ? chunk.runs[r + 1].firstGroup : chunk.groups;
        for (int32_t g = run.firstGroup; g < end; ++g) {
            filterOneStageGroup(state, m, run, chunk.input + 4 * g, chunk.output + 4 * g);
        }
    }
    storeFirstStage(state, m);
}

// Whole groups, a chunk at a time: first the control checks of the chunk, then the
// stages over all of it. One stage runs its steady stretches with the checks inline
// and plans a chunk from each check that finds new controls; two stages and more run
// every chunk in the wavefront. A chunk whose outputs come near the runaway level
// runs again in the grouped form, which checks for it after every group.
void filterGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t groups) {
    const float* input = buffers.input;
    const float* cutoff = buffers.cutoff;
    const float* resonance = buffers.resonance;
    float* output = buffers.output;
    const uint32_t callerMxcsr = readMxcsr();
    bool updated = false;
    ChunkPlan plan;
    for (int32_t first = 0; first < groups; first += plan.groups) {
        if (state.stageCount == 1) {
            first = filterOneStageSteady(state, input, cutoff, resonance, output, first, groups);
            if (first == groups) return;
            planChunk(level, state, cutoff, resonance, first, groups, updated, callerMxcsr, plan);
            filterOneStage(state, {input + 4 * first, output + 4 * first, plan.groups, plan.runs, plan.runCount, nullptr});
            continue;
        }
        const CascadeState before = state;
        planChunk(level, state, cutoff, resonance, first, groups, updated, callerMxcsr, plan);
        const CascadeChunk chunk{input + 4 * first, output + 4 * first, plan.groups, plan.runs, plan.runCount,
                                 plan.laidOut ? &plan.laidOutRuns : nullptr};
        const bool inRange = level == SimdLevel::Avx2 ? runWavefrontAvx2(state, chunk) : runWavefrontSse2(state, chunk);
        if (inRange) {
            for (int32_t g = first; g < first + plan.groups; ++g) countSilence(state, output[4 * g + 3]);
        } else {
            state = before;
            filterGroupedRange(state, buffers.from(4 * first), 4 * plan.groups);
        }
    }
}

} // namespace

SimdLevel bestSimdLevel() { return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2; }

void filterRange(CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    filterRangeAt(bestSimdLevel(), state, buffers, count);
}

void filterRangeAt(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t count) {
    const float* input = buffers.input;
    const float* cutoff = buffers.cutoff;
    const float* resonance = buffers.resonance;
    float* output = buffers.output;
    const int32_t groups = count / 4;
    if (groups > 0) filterGroups(level, state, buffers, groups);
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

int32_t skipSilentInput(CascadeState& state, const float* input, float* output, int32_t count) {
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
