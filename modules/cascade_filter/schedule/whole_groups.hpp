// SPDX-License-Identifier: MIT
// The fast loop over a call's whole groups of four: planned chunks through the
// one-stage loop or the wavefront, bit for bit the grouped form.
#pragma once

#include "modules/cascade_filter/cascade_buffers.hpp"
#include "modules/cascade_filter/cascade_state.hpp"
#include "modules/cascade_filter/simd_level.hpp"

#include <cstdint>

// Filters groups * 4 samples of the buffers with the kernels of the given level.
void filterWholeGroups(SimdLevel level, CascadeState& state, const CascadeBuffers& buffers, int32_t groups);
