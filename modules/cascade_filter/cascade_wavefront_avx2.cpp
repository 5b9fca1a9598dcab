// The wavefront on AVX2, four stages per vector, for processors that have it (the
// caller asks __builtin_cpu_supports). This file alone is compiled with -mavx2, the
// rest of the library stays on SSE2; everything it defines has internal linkage, so
// no AVX2 copy of a shared inline function can stand in for the SSE2 one.

#include "cascade_wavefront.hpp"

#include <immintrin.h>

namespace {

struct Avx2 {
    using V = __m256d;
    static constexpr int kLanes = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V lessEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static V both(V a, V b) { return _mm256_and_pd(a, b); }
    static V either(V a, V b) { return _mm256_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm256_blendv_pd(no, yes, mask); }
    // p * a, a + p and p & a with p read by the instruction itself, so that the
    // compiler cannot keep p in a register; the operations are the same IEEE ones.
    static V mulBy(const double* p, V a) {
        V result;
        asm("vmulpd %1, %2, %0" : "=x"(result) : "m"(*reinterpret_cast<const V*>(p)), "x"(a));
        return result;
    }
    static V addTo(const double* p, V a) {
        V result;
        asm("vaddpd %1, %2, %0" : "=x"(result) : "m"(*reinterpret_cast<const V*>(p)), "x"(a));
        return result;
    }
    static V andWith(const double* p, V a) {
        V result;
        asm("vandpd %1, %2, %0" : "=x"(result) : "m"(*reinterpret_cast<const V*>(p)), "x"(a));
        return result;
    }
    static V notBelow(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); } // NaN too
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V unordered(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static bool any(V mask) { return _mm256_movemask_pd(mask) != 0; }
    // {previous[3], current[0], current[1], current[2]}.
    static V shiftIn(V previous, V current) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(previous, current, 0x21), current, 0b0101);
    }
};

} // namespace

bool runWavefrontAvx2(CascadeState& state, const CascadeChunk& chunk) {
    if (state.stageCount <= 4) return runWavefrontOver<Avx2, 1>(state, chunk);
    return runWavefrontOver<Avx2, 2>(state, chunk);
}
