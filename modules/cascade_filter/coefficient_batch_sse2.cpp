// The batched coefficient design on SSE2, two updates per vector: the form every
// x86 target runs.
#include "coefficient_batch_lanes.hpp"

#include "simd_sse2.hpp"

#include <emmintrin.h>

namespace {

struct Sse2 : Sse2Lanes {
    using Entries = __m128i;
    static V widen(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static V negate(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static Entries truncate(V a) { return _mm_cvttpd_epi32(a); }
    static V toDouble(Entries e) { return _mm_cvtepi32_pd(e); }
    // low = {table[e0], table[e1]}, high = {table[e0 + 1], table[e1 + 1]}: one
    // unaligned load per lane reads both neighbours. The entries are never
    // negative: read as unsigned they need no sign extension.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        const V first = _mm_loadu_pd(table + static_cast<uint32_t>(_mm_cvtsi128_si32(e)));
        const V second = _mm_loadu_pd(table + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(e, 1))));
        low = _mm_unpacklo_pd(first, second);
        high = _mm_unpackhi_pd(first, second);
    }
};

} // namespace

void designUpdatesSse2(const CascadeState& state, const float* cutoffs, const float* resonances, int32_t count,
                       DesignedUpdates& out) {
    designUpdatesIn<TwoVectors<Sse2>>(state, cutoffs, resonances, count, out);
}
