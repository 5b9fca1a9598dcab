// SPDX-License-Identifier: MIT
// Laying a chunk's coefficients out for the wavefront's lanes as the updates
// planned for it change them. Included once per instruction set, beside the
// wavefront that reads them; everything here has internal linkage.
#pragma once

#include "cascade_chunk.hpp"
#include "coefficient_batch.hpp"

#include <emmintrin.h>

#include <cstdint>

namespace {

// Group g's coefficients where its lanes read them: one store of a pair each.
void layOutGroup(LaidOutCoefficients& into, int32_t g, const CoefficientRun& run) {
    const int32_t at = kLaidOutBase - 2 * g - 2;
    _mm_storeu_pd(into.values[B0] + at, _mm_set1_pd(run.b0));
    _mm_storeu_pd(into.values[B1] + at, _mm_set1_pd(run.b1));
    _mm_storeu_pd(into.values[B2] + at, _mm_set1_pd(run.b2));
    _mm_storeu_pd(into.values[A1] + at, _mm_set1_pd(run.a1));
    _mm_storeu_pd(into.values[A2] + at, _mm_set1_pd(run.a2));
    into.outputGain[g] = run.outputGain;
}

// The groups' coefficients as the wavefront reads them, each update applied where
// its group begins; returns the last group's. Four groups in a row that each take a
// whole update are laid out straight from the designed fields.
template <class Ops>
CoefficientRun layOutWith(LaidOutCoefficients& into, CoefficientRun current, const PlannedUpdates& planned,
                          int32_t groups) {
    const DesignedUpdates& designed = planned.designed;
    const int32_t* const updateGroups = planned.groups;
    const int32_t updates = planned.count;
    int32_t next = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t firstOfFours = next;
        while (next + 4 <= updates && updateGroups[next] == g && updateGroups[next + 3] == g + 3 &&
               designed.fourTakeAll(next)) {
            Ops::layOutFourGroups(into, g, designed, next);
            g += 4;
            next += 4;
        }
        if (next > firstOfFours) {
            const int32_t k = next - 1;
            current = {0, designed.b0[k], designed.b1[k], designed.b2[k], designed.a1[k], designed.a2[k],
                       designed.outputGain[k]};
            if (g == groups) break;
        }
        if (next < updates && updateGroups[next] == g) applyUpdate(current, designed.entry(next++));
        layOutGroup(into, g, current);
    }
    const int32_t past = kLaidOutBase - 2 * groups;
    for (int k = 0; k < kCoefficients; ++k) {
        double* row = into.values[k];
        for (int32_t j = 0; j < kMaxStages; ++j) {
            row[kLaidOutBase + j] = row[kLaidOutBase - 1];
            row[past - kMaxStages + j] = row[past];
        }
    }
    return current;
}

} // namespace
