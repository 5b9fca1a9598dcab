// SPDX-License-Identifier: MIT
#include "control_checks.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>

namespace {

// With the control mask below 4 (it is 3 and never changes) every group checks at
// the same offset. Each check is compared with the one before it, the first with
// the latest update's controls, which is the same as comparing each with the
// latest update's: a check that finds nothing new equals them, one that does
// becomes them, and a NaN differs from everything. seen[1 + g] is group g's check,
// seen[0] the latest update's controls; the three entries past the window are
// defined and never count.
struct SeenControls {
    float cutoff[kChunkGroups + 4], resonance[kChunkGroups + 4];
};

int32_t gatherChecks(const CascadeState& state, const ControlWindow& window, SeenControls& seen) {
    const int32_t offset = kControlCheckOffset[state.controlPhase];
    const int32_t count = std::min(window.available, kChunkGroups);
    seen.cutoff[0] = state.lastCutoff;
    seen.resonance[0] = state.lastResonance;
    for (int32_t g = 0; g < count; ++g) {
        seen.cutoff[1 + g] = window.cutoff[4 * g + offset];
        seen.resonance[1 + g] = window.resonance[4 * g + offset];
    }
    for (int32_t g = count; g < count + 3; ++g) {
        seen.cutoff[1 + g] = seen.cutoff[count];
        seen.resonance[1 + g] = seen.resonance[count];
    }
    return count;
}

// The checks that differ from the one before them, four at a time; returns how many.
int32_t collectUpdates(const SeenControls& seen, int32_t count, ChunkChecks& checks) {
    int32_t updates = 0;
    for (int32_t g = 0; g < count; g += 4) {
        const __m128 cutoffs = _mm_loadu_ps(seen.cutoff + 1 + g);
        const __m128 resonances = _mm_loadu_ps(seen.resonance + 1 + g);
        const __m128 changed = _mm_or_ps(_mm_cmpneq_ps(cutoffs, _mm_loadu_ps(seen.cutoff + g)),
                                         _mm_cmpneq_ps(resonances, _mm_loadu_ps(seen.resonance + g)));
        const int lanes = _mm_movemask_ps(changed) & ((1 << std::min(4, count - g)) - 1);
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
            checks.cutoffs[updates] = seen.cutoff[1 + g + l];
            checks.resonances[updates] = seen.resonance[1 + g + l];
            checks.updateGroups[updates++] = g + l;
        }
    }
    return updates;
}

// Bit k set where group k of the four from `cutoff` and `resonance` checks other
// controls than `last...` (a NaN differs from everything); kOffset is the check's
// place in its group, an immediate of the shuffles that gather the four checks.
template <int kOffset> int changedOfFour(const float* cutoff, const float* resonance, __m128 lastCutoff,
                                         __m128 lastResonance) {
    const auto gather = [](const float* p) {
        constexpr int kPick = _MM_SHUFFLE(kOffset, kOffset, kOffset, kOffset);
        const __m128 first = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), kPick);
        const __m128 second = _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), kPick);
        return _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    };
    const __m128 changed = _mm_or_ps(_mm_cmpneq_ps(gather(cutoff), lastCutoff),
                                     _mm_cmpneq_ps(gather(resonance), lastResonance));
    return _mm_movemask_ps(changed);
}

// The groups from the window's first whose checks find the latest update's
// controls, four at a time, then one by one.
template <int kOffset> int32_t steadyGroupsAt(const CascadeState& state, const ControlWindow& window) {
    const float* const cutoff = window.cutoff;
    const float* const resonance = window.resonance;
    const __m128 lastCutoff = _mm_set1_ps(state.lastCutoff), lastResonance = _mm_set1_ps(state.lastResonance);
    int32_t g = 0;
    for (; window.available - g >= 4; g += 4) {
        const int changed = changedOfFour<kOffset>(cutoff + 4 * g, resonance + 4 * g, lastCutoff, lastResonance);
        if (changed != 0) return g + std::countr_zero(static_cast<unsigned>(changed));
    }
    while (g < window.available && cutoff[4 * g + kOffset] == state.lastCutoff &&
           resonance[4 * g + kOffset] == state.lastResonance) {
        ++g;
    }
    return g;
}

int32_t steadyGroups(const CascadeState& state, const ControlWindow& window) {
    switch (kControlCheckOffset[state.controlPhase]) {
    case 0: return steadyGroupsAt<0>(state, window);
    case 1: return steadyGroupsAt<1>(state, window);
    case 2: return steadyGroupsAt<2>(state, window);
    default: return steadyGroupsAt<3>(state, window);
    }
}

} // namespace

void checkControls(const CascadeState& state, const ControlWindow& window, ChunkChecks& checks) {
    // Steady controls, the common case, need no more than the scan to their end.
    const int32_t steady = steadyGroups(state, window);
    if (steady == window.available || steady >= kChunkGroups) {
        checks.groups = steady;
        checks.updates = 0;
        return;
    }
    SeenControls seen;
    checks.groups = gatherChecks(state, window, seen);
    checks.updates = collectUpdates(seen, checks.groups, checks);
}
