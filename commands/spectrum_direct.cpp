// SPDX-License-Identifier: MIT
#include "response_spectrum.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

// A few hundred bins of a response of some 2^17 samples: each bin a sum over the
// samples, the twiddles from one table of the n-th roots of unity, indexed exactly
// (k * i mod n), so that no rounding builds up along a sum.
std::vector<std::complex<double>> spectrumByDirectSums(const std::vector<float>& impulseResponse,
                                                       const std::vector<int>& bins) {
    const auto n = static_cast<uint64_t>(impulseResponse.size());
    std::vector<std::complex<double>> roots(n);
    for (uint64_t j = 0; j < n; ++j) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
        roots[j] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<std::complex<double>> values;
    for (const int bin : bins) {
        std::complex<double> sum = 0.0;
        uint64_t index = 0;
        for (uint64_t i = 0; i < n; ++i) {
            sum += static_cast<double>(impulseResponse[i]) * roots[index];
            index += static_cast<uint64_t>(bin);
            if (index >= n) index -= n;
        }
        values.push_back(sum);
    }
    return values;
}
