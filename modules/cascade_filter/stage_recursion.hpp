// SPDX-License-Identifier: MIT
// The recursion of one biquad stage in direct form I, over any lane type:
//   y[n] = b0 x[n] + b2 x[n-2] + b1 x[n-1] - a1 y[n-1] - a2 y[n-2] + 1e-150,
// summed in that order, which fixes the rounding of every output. The grouped form,
// the one-stage loop and the wavefront all compute a stage through it. Internal
// linkage: the files compiled for other instruction sets include it too.
#pragma once

namespace {

// A stage's inputs and outputs one and two samples back.
template <class V> struct StageMemories {
    V x1, x2, y1, y2;
};

// k: b0..a2, each as Ops::mulBy takes it (a value, or an address for SIMD forms that
// keep coefficients in memory); guard: kRecursionGuard as Ops::addTo takes it.
template <class Ops, class Coefficients, class Guard>
[[gnu::always_inline]] inline typename Ops::V stageOutput(const Coefficients& k, Guard guard, typename Ops::V x,
                                                          const StageMemories<typename Ops::V>& m) {
    using V = typename Ops::V;
    // One term at a time, in the order of the sum, so that the compiler schedules
    // them as it reads them.
    V sum = Ops::mulBy(k.b0, x);
    sum = Ops::add(sum, Ops::mulBy(k.b2, m.x2));
    sum = Ops::add(sum, Ops::mulBy(k.b1, m.x1));
    sum = Ops::sub(sum, Ops::mulBy(k.a1, m.y1));
    sum = Ops::sub(sum, Ops::mulBy(k.a2, m.y2));
    return Ops::addTo(guard, sum);
}

} // namespace
