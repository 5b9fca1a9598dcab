// SPDX-License-Identifier: MIT
// One double as a lane type: the operations the SIMD lane types offer, for the
// scalar coefficient update and the scalar stage loops. Internal linkage, as for
// every lane type.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

struct ScalarLanes {
    using V = double;
    using Entries = int32_t;
    static constexpr int kLanes = 1;
    static V broadcast(double x) { return x; }
    static V widen(const float* p) { return *p; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V div(V a, V b) { return a / b; }
    static V mulBy(double k, V a) { return k * a; }
    static V addTo(double k, V a) { return a + k; }
    // As maxpd and minpd: b where either is NaN.
    static V max(V a, V b) { return a > b ? a : b; }
    static V min(V a, V b) { return a < b ? a : b; }
    static V negate(V a) { return -a; }
    static bool less(V a, V b) { return a < b; }
    static bool greater(V a, V b) { return a > b; }
    static bool ordered(V a, V b) { return a == a && b == b; }
    static bool both(bool a, bool b) { return a && b; }
    static V select(bool mask, V yes, V no) { return mask ? yes : no; }
    // cvttsd2si: defined for every value, as the vector conversions are.
    static Entries truncate(V a) { return _mm_cvttsd_si32(_mm_set_sd(a)); }
    static V toDouble(Entries e) { return e; }
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        low = table[e];
        high = table[e + 1];
    }
};

} // namespace
