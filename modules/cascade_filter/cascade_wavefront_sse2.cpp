// The wavefront on SSE2, two stages per vector: the form every x86 target runs.
#include "cascade_wavefront.hpp"

#include "simd_sse2.hpp"

#include <emmintrin.h>

namespace {

struct Sse2 : Sse2Lanes {
    static V mulBy(const double* p, V a) { return _mm_mul_pd(_mm_loadu_pd(p), a); }
    static V addTo(const double* p, V a) { return _mm_add_pd(a, _mm_loadu_pd(p)); }
    static V andWith(const double* p, V a) { return _mm_and_pd(_mm_loadu_pd(p), a); }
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
