// SPDX-License-Identifier: MIT
// Snapping a value to a grid of whole multiples of a step: the quantizer's kernel.
#pragma once

// When enabled and the step is not zero, the input rounded to the nearest multiple
// of the step in the current rounding mode (ties to even by default); otherwise the
// input. Only +0.0 counts as zero for `enabled` and `stepSize`.
float quantizeToStep(float input, float stepSize, float enabled);
