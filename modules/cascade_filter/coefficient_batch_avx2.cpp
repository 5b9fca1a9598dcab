// The batched coefficient design on AVX2, four updates per vector, for processors
// that have it. This file alone is compiled with -mavx2; everything it defines has
// internal linkage, so no AVX2 copy of a shared inline function can stand in for
// the SSE2 one.
#include "coefficient_batch_lanes.hpp"

#include "simd_avx2.hpp"

#include <immintrin.h>

namespace {

struct Avx2 : Avx2Lanes {
    using Entries = __m128i;
    static V widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static V negate(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static Entries truncate(V a) { return _mm256_cvttpd_epi32(a); }
    static V toDouble(Entries e) { return _mm256_cvtepi32_pd(e); }
    // One unaligned 128-bit load per lane reads both neighbours; lanes 0 and 2,
    // 1 and 3 share a vector, which the unpacks sort into low and high.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        const V evenLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + _mm_cvtsi128_si32(e))),
                                                 _mm_loadu_pd(table + _mm_extract_epi32(e, 2)), 1);
        const V oddLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + _mm_extract_epi32(e, 1))),
                                                _mm_loadu_pd(table + _mm_extract_epi32(e, 3)), 1);
        low = _mm256_unpacklo_pd(evenLanes, oddLanes);
        high = _mm256_unpackhi_pd(evenLanes, oddLanes);
    }
    // The six fields of the four lanes: b0..a1 transposed into one store per lane,
    // a2 and outputGain paired into one half-vector store per lane.
    static void storeUpdates(DesignedUpdate* out, V b0, V b1, V b2, V a1, V a2, V gain) {
        const V b0b1Even = _mm256_unpacklo_pd(b0, b1); // lanes 0, 2
        const V b0b1Odd = _mm256_unpackhi_pd(b0, b1);  // lanes 1, 3
        const V b2a1Even = _mm256_unpacklo_pd(b2, a1);
        const V b2a1Odd = _mm256_unpackhi_pd(b2, a1);
        _mm256_storeu_pd(&out[0].b0, _mm256_permute2f128_pd(b0b1Even, b2a1Even, 0x20));
        _mm256_storeu_pd(&out[1].b0, _mm256_permute2f128_pd(b0b1Odd, b2a1Odd, 0x20));
        _mm256_storeu_pd(&out[2].b0, _mm256_permute2f128_pd(b0b1Even, b2a1Even, 0x31));
        _mm256_storeu_pd(&out[3].b0, _mm256_permute2f128_pd(b0b1Odd, b2a1Odd, 0x31));
        const V tailEven = _mm256_unpacklo_pd(a2, gain);
        const V tailOdd = _mm256_unpackhi_pd(a2, gain);
        _mm_storeu_pd(&out[0].a2, _mm256_castpd256_pd128(tailEven));
        _mm_storeu_pd(&out[1].a2, _mm256_castpd256_pd128(tailOdd));
        _mm_storeu_pd(&out[2].a2, _mm256_extractf128_pd(tailEven, 1));
        _mm_storeu_pd(&out[3].a2, _mm256_extractf128_pd(tailOdd, 1));
    }
};

} // namespace

void designUpdatesAvx2(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                       DesignedUpdate* out) {
    designUpdatesIn<TwoVectors<Avx2>>(state, cutoffs, resonances, count, out);
}
