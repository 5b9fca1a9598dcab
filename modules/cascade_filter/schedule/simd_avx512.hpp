// SPDX-License-Identifier: MIT
// The operations the AVX-512 kernels run, eight doubles per vector, AVX-512F
// alone, for processors and systems that have it. Only the files compiled with
// -mavx512f include it; everything here has internal linkage, so no AVX-512 copy of
// a function can stand in for an SSE2 or AVX2 one.
//
// Comparisons give mask registers; the kernels take masks as vectors of all-ones or
// all-zero lanes, as the other levels make them, and use them off the recursion
// (the wavefront's ramp and drain, the batch's selects), so the comparisons widen
// their masks into such vectors and the bitwise operations work on those.
#pragma once

#include "step_over_history.hpp"

#include <immintrin.h>

#include <cstdint>

namespace {

struct Avx512Ops {
    using V = __m512d;
    using Entries = __m256i;
    static constexpr int kLanes = 8;
    static V load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    static V broadcast(double x) { return _mm512_set1_pd(x); }
    static V widen(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
    static V negate(V a) { return _mm512_castsi512_pd(_mm512_xor_epi64(bits(a), _mm512_set1_epi64(INT64_MIN))); }
    // p * a, a + p and p & a with p read by the instruction itself, so that the
    // compiler cannot keep p in a register; the operations are the same IEEE ones.
    static V mulBy(const double* p, V a) {
        V result;
        asm("vmulpd %1, %2, %0" : "=v"(result) : "m"(*reinterpret_cast<const V*>(p)), "v"(a));
        return result;
    }
    static V addTo(const double* p, V a) {
        V result;
        asm("vaddpd %1, %2, %0" : "=v"(result) : "m"(*reinterpret_cast<const V*>(p)), "v"(a));
        return result;
    }
    static V andWith(const double* p, V a) {
        V result;
        asm("vpandq %1, %2, %0" : "=v"(result) : "m"(*reinterpret_cast<const V*>(p)), "v"(a));
        return result;
    }
    // a > b ? a : b and a < b ? a : b, lane by lane: b where either is NaN.
    static V max(V a, V b) { return _mm512_max_pd(a, b); }
    static V min(V a, V b) { return _mm512_min_pd(a, b); }
    static V less(V a, V b) { return widenMask(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ)); }
    static V lessEqual(V a, V b) { return widenMask(_mm512_cmp_pd_mask(a, b, _CMP_LE_OQ)); }
    static V greater(V a, V b) { return widenMask(_mm512_cmp_pd_mask(a, b, _CMP_GT_OQ)); }
    static V notBelow(V a, V b) { return widenMask(_mm512_cmp_pd_mask(a, b, _CMP_NLT_UQ)); } // NaN too
    static V ordered(V a, V b) { return widenMask(_mm512_cmp_pd_mask(a, b, _CMP_ORD_Q)); }
    static V unordered(V a) { return widenMask(_mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q)); }
    // AVX-512F has the bitwise operations on integer lanes only.
    static V both(V a, V b) { return _mm512_castsi512_pd(_mm512_and_epi64(bits(a), bits(b))); }
    static V either(V a, V b) { return _mm512_castsi512_pd(_mm512_or_epi64(bits(a), bits(b))); }
    // mask ? yes : no, bit by bit, in one ternary-logic instruction.
    static V select(V mask, V yes, V no) {
        return _mm512_castsi512_pd(_mm512_ternarylogic_epi64(bits(mask), bits(yes), bits(no), 0xCA));
    }
    static int laneBits(V mask) { return _mm512_test_epi64_mask(bits(mask), bits(mask)); }
    static bool any(V mask) { return laneBits(mask) != 0; }
    static Entries truncate(V a) { return _mm512_cvttpd_epi32(a); }
    static V toDouble(Entries e) { return _mm512_cvtepi32_pd(e); }
    // One step of the eight-stage wavefront as one block, for 32-bit x86, as
    // One lane set's step of the 32-bit wavefront as one block (step_over_history.hpp).
    template <class Coefficients>
    static V stageOutputOverHistory(const Coefficients& k, const double* guard, V previous, V y1, V y2, double* x2,
                                    const double* x1) {
        V sum, term;
        NQ_STEP_OVER_HISTORY("valignq $7, %[previous], %[y2], %[sum]\n\t", "v");
        return sum;
    }

    // The peak kept in memory in the 32-bit wavefront's steps (step_over_history.hpp).
    static void raisePeakAt(double* peak, const double* magnitudeMask, V value) {
        V held, magnitude;
        NQ_RAISE_PEAK_AT("vpandq", "v");
    }

    // {previous[7], current[0], ..., current[6]}.
    static V shiftIn(V previous, V current) {
        return _mm512_castsi512_pd(_mm512_alignr_epi64(bits(current), bits(previous), 7));
    }

    // One unaligned 128-bit load per lane reads both neighbours; lanes 0, 2, 4, 6
    // and 1, 3, 5, 7 each fill a vector, which the unpacks sort into low and high.
    // The entries are never negative: read as unsigned they need no sign extension.
    static void readPairs(const double* table, Entries e, V& low, V& high) {
        alignas(32) uint32_t at[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), e);
        const V evenLanes = quarters(table + at[0], table + at[2], table + at[4], table + at[6]);
        const V oddLanes = quarters(table + at[1], table + at[3], table + at[5], table + at[7]);
        low = _mm512_unpacklo_pd(evenLanes, oddLanes);
        high = _mm512_unpackhi_pd(evenLanes, oddLanes);
    }

private:
    // The pairs at a, b, c and d, in that order.
    static V quarters(const double* a, const double* b, const double* c, const double* d) {
        const __m256d lower = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(b), 1);
        const __m256d upper = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(c)), _mm_loadu_pd(d), 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(lower), upper, 1);
    }
    static __m512i bits(V a) { return _mm512_castpd_si512(a); }
    // All-ones lanes where the mask is set, zeros elsewhere.
    static V widenMask(__mmask8 mask) {
        const __m512i ignored = _mm512_undefined_epi32();
        return _mm512_castsi512_pd(_mm512_maskz_ternarylogic_epi64(mask, ignored, ignored, ignored, 0xFF));
    }
};

} // namespace
