// The wavefront on SSE2, two stages per vector: the form every x86 target runs.
#include "cascade_layout.hpp"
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

// Groups g..g+3 from entries k..k+3: each pair of entries, loaded once, unpacked
// into the doubled values of its two groups.
struct Sse2FourGroups {
    static void layOut(LaidOutCoefficients& into, int32_t g, const DesignedUpdates& designed, int32_t k) {
        const double* const fields[kCoefficients] = {designed.b0, designed.b1, designed.b2, designed.a1, designed.a2};
        for (int c = 0; c < kCoefficients; ++c) {
            double* const end = into.values[c] + kLaidOutBase - 2 * g;
            const __m128d first = _mm_loadu_pd(fields[c] + k), second = _mm_loadu_pd(fields[c] + k + 2);
            _mm_storeu_pd(end - 2, _mm_unpacklo_pd(first, first));
            _mm_storeu_pd(end - 4, _mm_unpackhi_pd(first, first));
            _mm_storeu_pd(end - 6, _mm_unpacklo_pd(second, second));
            _mm_storeu_pd(end - 8, _mm_unpackhi_pd(second, second));
        }
        _mm_storeu_pd(into.outputGain + g, _mm_loadu_pd(designed.outputGain + k));
        _mm_storeu_pd(into.outputGain + g + 2, _mm_loadu_pd(designed.outputGain + k + 2));
    }
};

} // namespace

CoefficientRun layOutSse2(LaidOutCoefficients& into, CoefficientRun before, const DesignedUpdates& designed,
                          const int32_t* updateGroups, int32_t updates, int32_t groups) {
    return layOutWith<Sse2FourGroups>(into, before, designed, updateGroups, updates, groups);
}

bool runWavefrontSse2(CascadeState& state, const CascadeChunk& chunk) {
    switch ((state.stageCount + 1) / 2) {
    case 1: return runWavefrontOver<Sse2, 1>(state, chunk);
    case 2: return runWavefrontOver<Sse2, 2>(state, chunk);
    case 3: return runWavefrontOver<Sse2, 3>(state, chunk);
    default: return runWavefrontOver<Sse2, 4>(state, chunk);
    }
}
