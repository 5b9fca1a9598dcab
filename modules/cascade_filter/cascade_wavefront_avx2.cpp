// The wavefront on AVX2, four stages per vector, for processors that have it (the
// caller asks __builtin_cpu_supports). This file alone is compiled with -mavx2, the
// rest of the library stays on SSE2; everything it defines has internal linkage, so
// no AVX2 copy of a shared inline function can stand in for the SSE2 one.

#include "cascade_layout.hpp"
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

// Groups g..g+3 from entries k..k+3: each pair of entries loaded into both halves
// of a vector, then doubled within each half, into the descending row.
struct Avx2FourGroups {
    static void layOut(LaidOutCoefficients& into, int32_t g, const DesignedUpdates& designed, int32_t k) {
        const double* const fields[kCoefficients] = {designed.b0, designed.b1, designed.b2, designed.a1, designed.a2};
        for (int c = 0; c < kCoefficients; ++c) {
            double* const end = into.values[c] + kLaidOutBase - 2 * g;
            const __m256d nearer = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(fields[c] + k));
            const __m256d farther = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(fields[c] + k + 2));
            _mm256_storeu_pd(end - 4, _mm256_permute_pd(nearer, 0b0011));  // k+1, k+1, k, k
            _mm256_storeu_pd(end - 8, _mm256_permute_pd(farther, 0b0011)); // k+3, k+3, k+2, k+2
        }
        _mm256_storeu_pd(into.outputGain + g, _mm256_loadu_pd(designed.outputGain + k));
    }
};

} // namespace

CoefficientRun layOutAvx2(LaidOutCoefficients& into, CoefficientRun before, const DesignedUpdates& designed,
                          const int32_t* updateGroups, int32_t updates, int32_t groups) {
    return layOutWith<Avx2FourGroups>(into, before, designed, updateGroups, updates, groups);
}

bool runWavefrontAvx2(CascadeState& state, const CascadeChunk& chunk) {
    if (state.stageCount <= 4) return runWavefrontOver<Avx2, 1>(state, chunk);
    return runWavefrontOver<Avx2, 2>(state, chunk);
}
