// SPDX-License-Identifier: MIT
// The wavefront on AVX-512F, eight stages per vector, for processors and systems
// that have it (the caller asks __builtin_cpu_supports): five to eight stages run in
// one register per memory, where AVX2 needs two. Up to four stages fit one AVX2
// vector, which runs them as fast here and spares processors that slow their clock
// for 512-bit work, so they stay on the AVX2 form. This file
// alone is compiled with -mavx512f, without FMA; everything it defines has internal
// linkage, so no AVX-512 copy of a shared inline function can stand in for another
// level's. The chunk's coefficients are laid out by the AVX2 form, whose layout
// serves every width.
#include "simd_avx512.hpp"
#include "wavefront.hpp"

bool runWavefrontAvx512(CascadeState& state, const CascadeChunk& chunk) {
    if (state.stageCount <= 4) return runWavefrontAvx2(state, chunk);
    return runWavefrontOver<Avx512Ops, 1>(state, chunk);
}
