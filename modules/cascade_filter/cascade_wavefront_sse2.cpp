// The wavefront on SSE2, two stages per vector: the form every x86 target runs.
#include "cascade_wavefront.hpp"

#include <emmintrin.h>

namespace {

struct Sse2 {
    using V = __m128d;
    static constexpr int kLanes = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm_set1_pd(x); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V less(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V lessEqual(V a, V b) { return _mm_cmple_pd(a, b); }
    static V both(V a, V b) { return _mm_and_pd(a, b); }
    static V either(V a, V b) { return _mm_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no)); }
    static V mulBy(const double* p, V a) { return _mm_mul_pd(_mm_loadu_pd(p), a); }
    static V addTo(const double* p, V a) { return _mm_add_pd(a, _mm_loadu_pd(p)); }
    static V andWith(const double* p, V a) { return _mm_and_pd(_mm_loadu_pd(p), a); }
    static V notBelow(V a, V b) { return _mm_cmpnlt_pd(a, b); } // NaN too
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V unordered(V a) { return _mm_cmpunord_pd(a, a); }
    static bool any(V mask) { return _mm_movemask_pd(mask) != 0; }
    // {previous[1], current[0]}: the lanes move up by one, the last lane of the
    // vector below entering at the bottom.
    static V shiftIn(V previous, V current) { return _mm_shuffle_pd(previous, current, 1); }
};

} // namespace

bool runWavefrontSse2(CascadeState& state, const CascadeChunk& chunk) {
    switch ((state.stageCount + 1) / 2) {
    case 1: return runWavefrontOver<Sse2, 1>(state, chunk);
    case 2: return runWavefrontOver<Sse2, 2>(state, chunk);
    case 3: return runWavefrontOver<Sse2, 3>(state, chunk);
    default: return runWavefrontOver<Sse2, 4>(state, chunk);
    }
}
