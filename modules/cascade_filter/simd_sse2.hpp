// The element-wise operations the SSE2 kernels share, two doubles per vector.
// Everything here has internal linkage.
#pragma once

#include <emmintrin.h>

namespace {

struct Sse2Lanes {
    using V = __m128d;
    static constexpr int kLanes = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm_set1_pd(x); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    // a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN.
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V less(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V lessEqual(V a, V b) { return _mm_cmple_pd(a, b); }
    static V greater(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V notBelow(V a, V b) { return _mm_cmpnlt_pd(a, b); } // NaN too
    static V ordered(V a, V b) { return _mm_cmpord_pd(a, b); }
    static V unordered(V a) { return _mm_cmpunord_pd(a, a); }
    static V both(V a, V b) { return _mm_and_pd(a, b); }
    static V either(V a, V b) { return _mm_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no)); }
    static int laneBits(V mask) { return _mm_movemask_pd(mask); }
    static bool any(V mask) { return laneBits(mask) != 0; }
};

} // namespace
