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
    // 1 and 3 share a vector, which the unpacks sort into low and high. The entries
    // are never negative: read as unsigned they need no sign extension.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        const auto at = [e](int lane) { return static_cast<uint32_t>(_mm_extract_epi32(e, lane)); };
        const V evenLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + at(0))),
                                                 _mm_loadu_pd(table + at(2)), 1);
        const V oddLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + at(1))),
                                                _mm_loadu_pd(table + at(3)), 1);
        low = _mm256_unpacklo_pd(evenLanes, oddLanes);
        high = _mm256_unpackhi_pd(evenLanes, oddLanes);
    }
};

} // namespace

void designUpdatesAvx2(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                       DesignedUpdates& out) {
    designUpdatesIn<TwoVectors<Avx2>>(state, cutoffs, resonances, count, out);
}
