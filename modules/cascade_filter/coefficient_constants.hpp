// SPDX-License-Identifier: MIT
// The constants of a coefficient update, shared by its scalar form and its SIMD
// forms, which must compute with the very same values.
#pragma once

constexpr double kInt32Range = 2147483648.0; // 2^31
constexpr double kQuarterPeriodSteps = 1570.7963267948965; // pi / 2 in thousandths of a radian
constexpr double kInverseMaxQ = 0.0111731843575419;        // 1 / 89.5, the Q of the last gain entry
constexpr double kMinimumQ = 0.001;
constexpr double kNormaliserGuard = 1e-150;
// The damping never falls to zero or below: at the Nyquist frequency the
// interpolated sine can come out as a tiny negative number, and an absurd Q or
// sample rate takes it to 0, either of which puts the poles on or outside the unit
// circle, where the recursion grows until it overflows.
constexpr double kMinimumAlpha = 1e-9;
