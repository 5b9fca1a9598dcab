// SPDX-License-Identifier: MIT
// The operations the AVX2 kernels run, four doubles per vector, for processors
// that have it. Only the files compiled with -mavx2 include it; everything here has
// internal linkage, so no AVX2 copy of a function can stand in for an SSE2 one.
#pragma once

#include "cascade_chunk.hpp"
#include "step_over_history.hpp"

#include <immintrin.h>

#include <cstdint>

namespace {

struct Avx2Ops {
    using V = __m256d;
    using Entries = __m128i;
    static constexpr int kLanes = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm256_set1_pd(x); }
    static V widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V negate(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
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
    // a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V less(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V lessEqual(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static V greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V notBelow(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); } // NaN too
    static V ordered(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_ORD_Q); }
    static V unordered(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static V both(V a, V b) { return _mm256_and_pd(a, b); }
    static V either(V a, V b) { return _mm256_or_pd(a, b); }
    static V select(V mask, V yes, V no) { return _mm256_blendv_pd(no, yes, mask); }
    static int laneBits(V mask) { return _mm256_movemask_pd(mask); }
    static bool any(V mask) { return laneBits(mask) != 0; }
    static Entries truncate(V a) { return _mm256_cvttpd_epi32(a); }
    static V toDouble(Entries e) { return _mm256_cvtepi32_pd(e); }
    // One lane set's step of the 32-bit wavefront as one block (step_over_history.hpp).
    template <class Coefficients>
    static V stageOutputOverHistory(const Coefficients& k, const double* guard, V previous, V y1, V y2, double* x2,
                                    const double* x1) {
        V sum, term;
        NQ_STEP_OVER_HISTORY("vperm2f128 $0x21, %[y2], %[previous], %[sum]\n\t"
                             "vshufpd $5, %[y2], %[sum], %[sum]\n\t", "x");
        return sum;
    }

    // The peak kept in memory in the 32-bit wavefront's steps (step_over_history.hpp).
    static void raisePeakAt(double* peak, const double* magnitudeMask, V value) {
        V held, magnitude;
        NQ_RAISE_PEAK_AT("vandpd", "x");
    }

    // {previous[3], current[0], current[1], current[2]}.
    static V shiftIn(V previous, V current) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(previous, current, 0x21), current, 0b0101);
    }

    // The lane is a template argument: the extract instruction takes it as an immediate.
    template <int lane> static uint32_t entry(Entries e) { return static_cast<uint32_t>(_mm_extract_epi32(e, lane)); }

    // One unaligned 128-bit load per lane reads both neighbours; lanes 0 and 2,
    // 1 and 3 share a vector, which the unpacks sort into low and high. The entries
    // are never negative: read as unsigned they need no sign extension.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        const V evenLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + entry<0>(e))),
                                                 _mm_loadu_pd(table + entry<2>(e)), 1);
        const V oddLanes = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(table + entry<1>(e))),
                                                _mm_loadu_pd(table + entry<3>(e)), 1);
        low = _mm256_unpacklo_pd(evenLanes, oddLanes);
        high = _mm256_unpackhi_pd(evenLanes, oddLanes);
    }

    // Groups g..g+3 of the layout from designed entries k..k+3: each pair of
    // entries loaded into both halves of a vector, then doubled within each half,
    // into the descending row.
    static void layOutFourGroups(LaidOutCoefficients& into, int32_t g, const DesignedUpdates& designed, int32_t k) {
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
