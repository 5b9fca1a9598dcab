// SPDX-License-Identifier: MIT
// The operations the AVX2 kernels run, four doubles per vector, for processors
// that have it. Only the files compiled with -mavx2 include it; everything here has
// internal linkage, so no AVX2 copy of a function can stand in for an SSE2 one.
#pragma once

#include "cascade_chunk.hpp"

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
    // One lane set's step of the wavefront as one block, for 32-bit x86: its input
    // shiftIn(previous, y2), its output by the stage recursion (stage_recursion.hpp)
    // with the same instructions in the same order, x2 and x1 read from memory and
    // the input left over x2 there, where it is x2 two steps on. With eight vector
    // registers the compiler spills y1 or y2 in the two-vector wavefront whatever the
    // operand forms; the block takes the three registers it reads and two of its own.
    template <class Coefficients>
    static V stageOutputOverHistory(const Coefficients& k, const double* guard, V previous, V y1, V y2, double* x2,
                                    const double* x1) {
        V sum, term;
        asm("vperm2f128 $0x21, %[y2], %[previous], %[sum]\n\t"
            "vshufpd $5, %[y2], %[sum], %[sum]\n\t"
            "vmovupd %[x2], %[term]\n\t"
            "vmovupd %[sum], %[x2]\n\t"
            "vmulpd %[b0], %[sum], %[sum]\n\t"
            "vmulpd %[b2], %[term], %[term]\n\t"
            "vaddpd %[term], %[sum], %[sum]\n\t"
            "vmovupd %[x1], %[term]\n\t"
            "vmulpd %[b1], %[term], %[term]\n\t"
            "vaddpd %[term], %[sum], %[sum]\n\t"
            "vmulpd %[a1], %[y1], %[term]\n\t"
            "vsubpd %[term], %[sum], %[sum]\n\t"
            "vmulpd %[a2], %[y2], %[term]\n\t"
            "vsubpd %[term], %[sum], %[sum]\n\t"
            "vaddpd %[guard], %[sum], %[sum]"
            : [sum] "=&x"(sum), [term] "=&x"(term), [x2] "+m"(*reinterpret_cast<V*>(x2))
            : [previous] "x"(previous), [y1] "x"(y1), [y2] "x"(y2), [x1] "m"(*reinterpret_cast<const V*>(x1)),
              [b0] "m"(*reinterpret_cast<const V*>(k.b0)), [b1] "m"(*reinterpret_cast<const V*>(k.b1)),
              [b2] "m"(*reinterpret_cast<const V*>(k.b2)), [a1] "m"(*reinterpret_cast<const V*>(k.a1)),
              [a2] "m"(*reinterpret_cast<const V*>(k.a2)), [guard] "m"(*reinterpret_cast<const V*>(guard)));
        return sum;
    }

    // *peak = max(*peak, value & *magnitudeMask) as Ops::max computes it, the peak
    // kept in memory: one register fewer in the 32-bit wavefront's steps.
    static void raisePeakAt(double* peak, const double* magnitudeMask, V value) {
        V held, magnitude;
        asm("vmovupd %[peak], %[held]\n\t"
            "vandpd %[mask], %[value], %[magnitude]\n\t"
            "vmaxpd %[magnitude], %[held], %[held]\n\t"
            "vmovupd %[held], %[peak]"
            : [peak] "+m"(*reinterpret_cast<V*>(peak)), [held] "=&x"(held), [magnitude] "=&x"(magnitude)
            : [value] "x"(value), [mask] "m"(*reinterpret_cast<const V*>(magnitudeMask)));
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
