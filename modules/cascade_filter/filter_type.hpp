// SPDX-License-Identifier: MIT
// The five responses of the cascade, numbered as the host's "Filter Type" list
// numbers them. The host may store any list index in the pin: one outside the five
// has no design, and its updates take the gain alone.
#pragma once

#include <cstdint>
#include <type_traits>

enum class FilterType : int16_t {
    LowPass,
    HighPass,
    BandPassSkirt, // "BP1": constant skirt gain, the peak grows with Q
    BandPassPeak,  // "BP2": constant 0 dB peak
    Notch,
};

// Stands for every stored index outside the list.
inline constexpr FilterType kUndesignedType = static_cast<FilterType>(-1);

// Compensation tables cover the low-pass, high-pass and first band-pass only, the
// responses whose peaks grow with Q.
constexpr bool isCompensated(FilterType type) {
    return type == FilterType::LowPass || type == FilterType::HighPass || type == FilterType::BandPassSkirt;
}

template <FilterType kType> using FilterTypeConstant = std::integral_constant<FilterType, kType>;

// visit(FilterTypeConstant<type>) for one of the five, visit(FilterTypeConstant<kUndesignedType>)
// for any other index: code that works on a type it knows at compile time.
template <class Visit> [[gnu::always_inline]] inline decltype(auto) visitFilterType(FilterType type, Visit&& visit) {
    switch (type) {
    case FilterType::LowPass: return visit(FilterTypeConstant<FilterType::LowPass>{});
    case FilterType::HighPass: return visit(FilterTypeConstant<FilterType::HighPass>{});
    case FilterType::BandPassSkirt: return visit(FilterTypeConstant<FilterType::BandPassSkirt>{});
    case FilterType::BandPassPeak: return visit(FilterTypeConstant<FilterType::BandPassPeak>{});
    case FilterType::Notch: return visit(FilterTypeConstant<FilterType::Notch>{});
    default: return visit(FilterTypeConstant<kUndesignedType>{});
    }
}
