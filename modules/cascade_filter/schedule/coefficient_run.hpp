// SPDX-License-Identifier: MIT
// The coefficients and gain in force over a run of groups, as the planner hands
// them to the stage loops, and their way to and from the state.
#pragma once

#include "modules/cascade_filter/cascade_state.hpp"

#include <cstdint>

// The coefficients and gain in force from one group of a chunk on, until the next
// run begins.
struct CoefficientRun {
    int32_t firstGroup;
    double b0, b1, b2, a1, a2, outputGain;
};

inline CoefficientRun runFrom(const CascadeState& state, int32_t group) {
    return {group, state.b0, state.b1, state.b2, state.a1, state.a2, state.outputGain};
}

inline void takeRun(CascadeState& state, const CoefficientRun& run) {
    state.b0 = run.b0;
    state.b1 = run.b1;
    state.b2 = run.b2;
    state.a1 = run.a1;
    state.a2 = run.a2;
    state.outputGain = run.outputGain;
}
