// SPDX-License-Identifier: MIT
// Reading the lookup tables between their entries, over any lane type: the scalar
// update is its one-lane instance, the batched updates its SIMD ones. The selects'
// operand order keeps the scalar answer for NaN and signed zeros: max(a, b) is
// a > b ? a : b, min(a, b) is a < b ? a : b. Included by files compiled for
// different instruction sets; everything here has internal linkage.
#pragma once

#include "coefficient_constants.hpp"

#include <cstdint>

namespace {

// x > 0 ? (x < last ? x : last) : 0, truncated: the maximum passes x only above +0
// (NaN becomes +0), the minimum keeps it only below last. The clamp happens in
// floating point, so the conversion never overflows.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::Entries clampedEntry(int32_t last, typename Ops::V x) {
    return Ops::truncate(Ops::min(Ops::max(x, Ops::broadcast(0.0)), Ops::broadcast(last)));
}

// T[F] + f (T[F+1] - T[F]) for the entries F and fractions f of the lanes.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V readBetween(const double* table, typename Ops::Entries entry,
                                                          typename Ops::V fraction) {
    typename Ops::V low, high;
    Ops::readPairs(table, entry, low, high);
    return Ops::add(low, Ops::mul(fraction, Ops::sub(high, low)));
}

// T[F] + f (T[F+1] - T[F]), F = trunc(x) held to 0..last, f = x - trunc(x) from the
// unclamped index; a NaN index reads entry 0. Beyond the 32-bit range an index has
// no fraction (an infinite one has a NaN fraction). Always inlined: as a call it
// passes the vector pairs through memory, at twice the cost of the whole update.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V interpolate(const double* table, int32_t last, typename Ops::V x) {
    const auto inRange =
        Ops::both(Ops::greater(x, Ops::broadcast(-kInt32Range)), Ops::less(x, Ops::broadcast(kInt32Range)));
    const typename Ops::V whole = Ops::select(inRange, Ops::toDouble(Ops::truncate(x)), x);
    return readBetween<Ops>(table, clampedEntry<Ops>(last, x), Ops::sub(x, whole));
}

// interpolate for an index whose whole part lies in 0..last, or is NaN: the range
// test is then always true and the clamped entry is the whole part, so one
// conversion serves both; a NaN reads entry 0 and yields NaN as before.
template <class Ops>
[[gnu::always_inline]] inline typename Ops::V interpolateWithin(const double* table, int32_t last,
                                                                typename Ops::V x) {
    const typename Ops::Entries entry = clampedEntry<Ops>(last, x);
    return readBetween<Ops>(table, entry, Ops::sub(x, Ops::toDouble(entry)));
}

} // namespace
