// SPDX-License-Identifier: MIT
#include "frequency_response.hpp"

#include "response_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr int kPointsPerOctave = 48;
constexpr double kFloorDb = -400.0;

} // namespace

int64_t responseWindow(double sampleRate) {
    int64_t length = 1;
    while (static_cast<double>(length) < 2.0 * sampleRate) length *= 2;
    return length;
}

std::vector<int> responseBins(int64_t length, double sampleRate, double lowestHz) {
    const double binHz = sampleRate / static_cast<double>(length);
    const double nyquist = sampleRate / 2.0;
    std::vector<int> bins;
    for (int step = 0;; ++step) {
        const double hz = std::min(lowestHz * std::exp2(static_cast<double>(step) / kPointsPerOctave), nyquist);
        const int bin = std::max(1, static_cast<int>(std::lround(hz / binHz)));
        if ((bins.empty() || bin != bins.back()) && bin <= length / 2) bins.push_back(bin);
        if (hz >= nyquist) break;
    }
    return bins;
}

std::vector<ResponsePoint> frequencyResponse(const std::vector<float>& impulseResponse, double sampleRate,
                                             double lowestHz) {
    const auto length = static_cast<int64_t>(impulseResponse.size());
    const std::vector<int> bins = responseBins(length, sampleRate, lowestHz);
#if NQHOST_FFTW
    const std::vector<std::complex<double>> spectrum = spectrumByFftw(impulseResponse, bins);
#else
    const std::vector<std::complex<double>> spectrum = spectrumByDirectSums(impulseResponse, bins);
#endif
    const double binHz = sampleRate / static_cast<double>(length);
    std::vector<ResponsePoint> points;
    for (size_t i = 0; i < bins.size(); ++i) {
        const double magnitude = std::abs(spectrum[i]);
        points.push_back({bins[i] * binHz,
                          magnitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(magnitude)) : kFloorDb,
                          std::arg(spectrum[i]) * 180.0 / std::numbers::pi});
    }
    return points;
}
