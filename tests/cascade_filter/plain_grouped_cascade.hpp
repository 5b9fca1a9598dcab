// The reference form of the cascade loop, for the identity test and the benchmark.
#pragma once

#include "cascade_state.hpp"

#include <cstdint>

// As filterRange: groups of four with one control check each, then single samples.
void plainGroupedFilterRange(CascadeState& state, int32_t start, int32_t count);

// As skipSilentInput, one sample at a time.
int32_t plainSkipSilentInput(CascadeState& state, int32_t start, int32_t count);
