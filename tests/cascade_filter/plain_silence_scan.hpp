// SPDX-License-Identifier: MIT
// The reference form of the silence scan, for the identity tests.
#pragma once

#include "modules/cascade_filter/cascade_state.hpp"

#include <cstdint>

// As skipSilentInput, one sample at a time.
int32_t plainSkipSilentInput(CascadeState& state, const float* input, float* output, int32_t count);
