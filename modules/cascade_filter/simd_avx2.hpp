// The element-wise operations the AVX2 kernels share, four doubles per vector. Only
// the files compiled with -mavx2 include it; everything here has internal linkage,
// so no AVX2 copy of a function can stand in for an SSE2 one.
#pragma once

#include <immintrin.h>

namespace {

struct Avx2Lanes {
    using V = __m256d;
    static constexpr int kLanes = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    // a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V lessEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static V greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V notBelow(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); } // NaN too
    static V ordered(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_ORD_Q); }
    static V unordered(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static V both(V a, V b) { return _mm256_and_pd(a, b); }
    static V either(V a, V b) { return _mm256_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm256_blendv_pd(no, yes, mask); }
    static int laneBits(V mask) { return _mm256_movemask_pd(mask); }
    static bool any(V mask) { return laneBits(mask) != 0; }
};

} // namespace
