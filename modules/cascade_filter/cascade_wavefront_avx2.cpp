// The wavefront on AVX2, four stages per vector, for processors that have it (the
// caller asks __builtin_cpu_supports). This file alone is compiled with -mavx2, the
// rest of the library stays on SSE2; everything it defines has internal linkage, so
// no AVX2 copy of a shared inline function can stand in for the SSE2 one.

#include "cascade_wavefront.hpp"

#include "simd_avx2.hpp"

#include <immintrin.h>

namespace {

struct Avx2 : Avx2Lanes {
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
