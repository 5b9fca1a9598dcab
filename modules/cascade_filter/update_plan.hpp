// SPDX-License-Identifier: MIT
// What the settings make of every coefficient update until they change: the input
// mode's two mappings, the compensation table (if any) and the design's range.
#pragma once

#include "cascade_state.hpp"
#include "filter_type.hpp"
#include "lookup_tables.hpp"

struct UpdatePlan {
    bool pitch;              // cutoff in pitch volts through the pitch table, else hertz / 10
    bool resonanceVolts;     // resonance in volts through the resonance table, else Q / 10
    const double* gainTable; // the stage count's compensation table, null without compensation
    FilterType filterType;
    double nyquist;
    double radiansPerHz;
};

// Internal linkage: the files compiled for other instruction sets include it too.
namespace {

[[gnu::always_inline]] inline UpdatePlan updatePlanOf(const CascadeState& state) {
    const int16_t mode = state.inputMode; // 0 Hz/Q, 1 Pitch/Res, 2 Hz/Res, 3 Pitch/Q
    const bool compensated = state.gainCompensation != 0 && isCompensated(state.filterType);
    return {mode == 1 || mode == 3,
            mode == 1 || mode == 2,
            compensated ? gainCompTable[state.stageCount - 1] : nullptr,
            state.filterType,
            state.nyquist,
            state.radiansPerHz};
}

} // namespace
