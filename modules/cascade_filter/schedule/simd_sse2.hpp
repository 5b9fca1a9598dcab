// SPDX-License-Identifier: MIT
// The operations the SSE2 kernels run, two doubles per vector: the form every x86
// target runs. Everything here has internal linkage.
#pragma once

#include "cascade_chunk.hpp"

#include <emmintrin.h>

#include <cstdint>

namespace {

struct Sse2Ops {
    using V = __m128d;
    using Entries = __m128i;
    static constexpr int kLanes = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm_set1_pd(x); }
    static V widen(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    static V negate(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    // p * a, a + p and p & a with p read from memory.
    static V mulBy(const double* p, V a) { return _mm_mul_pd(_mm_loadu_pd(p), a); }
    static V addTo(const double* p, V a) { return _mm_add_pd(a, _mm_loadu_pd(p)); }
    static V andWith(const double* p, V a) { return _mm_and_pd(_mm_loadu_pd(p), a); }
    // a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN.
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V less(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V lessEqual(V a, V b) { return _mm_cmple_pd(a, b); }
    static V greater(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V notBelow(V a, V b) { return _mm_cmpnlt_pd(a, b); } // NaN too
    static V ordered(V a, V b) { return _mm_cmpord_pd(a, b); }
    static V unordered(V a) { return _mm_cmpunord_pd(a, a); }
    static V both(V a, V b) { return _mm_and_pd(a, b); }
    static V either(V a, V b) { return _mm_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no)); }
    static int laneBits(V mask) { return _mm_movemask_pd(mask); }
    static bool any(V mask) { return laneBits(mask) != 0; }
    static Entries truncate(V a) { return _mm_cvttpd_epi32(a); }
    static V toDouble(Entries e) { return _mm_cvtepi32_pd(e); }
    // {previous[1], current[0]}: the lanes move up by one, the last lane of the
    // vector below entering at the bottom.
    static V shiftIn(V previous, V current) { return _mm_shuffle_pd(previous, current, 1); }

    // low = {table[e0], table[e1]}, high = {table[e0 + 1], table[e1 + 1]}: one
    // unaligned load per lane reads both neighbours. The entries are never
    // negative: read as unsigned they need no sign extension.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        const V first = _mm_loadu_pd(table + static_cast<uint32_t>(_mm_cvtsi128_si32(e)));
        const V second = _mm_loadu_pd(table + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(e, 1))));
        low = _mm_unpacklo_pd(first, second);
        high = _mm_unpackhi_pd(first, second);
    }

    // Groups g..g+3 of the layout from designed entries k..k+3: each pair of
    // entries, loaded once, unpacked into the doubled values of its two groups.
    static void layOutFourGroups(LaidOutCoefficients& into, int32_t g, const DesignedUpdates& designed, int32_t k) {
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
