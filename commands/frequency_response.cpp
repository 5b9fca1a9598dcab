// SPDX-License-Identifier: MIT
#include "frequency_response.hpp"

#include <cmath>
#include <complex>
#include <fftw3.h>
#include <memory>
#include <numbers>

namespace {

struct FftwFree {
    void operator()(void* memory) const { fftw_free(memory); }
};

constexpr int kPointsPerOctave = 48;
constexpr double kFloorDb = -400.0;

} // namespace

int64_t responseWindow(double sampleRate) {
    int64_t length = 1;
    while (static_cast<double>(length) < 2.0 * sampleRate) length *= 2;
    return length;
}

std::vector<ResponsePoint> frequencyResponse(const std::vector<float>& impulseResponse, double sampleRate,
                                             double lowestHz) {
    const int n = static_cast<int>(impulseResponse.size());
    const std::unique_ptr<double, FftwFree> time(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    const std::unique_ptr<fftw_complex, FftwFree> spectrum(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, time.get(), spectrum.get(), FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) time.get()[i] = impulseResponse[i];
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    std::vector<ResponsePoint> points;
    const double binHz = sampleRate / n;
    const double nyquist = sampleRate / 2.0;
    int previousBin = -1;
    for (int step = 0;; ++step) {
        const double hz = std::min(lowestHz * std::exp2(static_cast<double>(step) / kPointsPerOctave), nyquist);
        const int bin = std::max(1, static_cast<int>(std::lround(hz / binHz)));
        if (bin != previousBin && bin <= n / 2) {
            const std::complex<double> value(spectrum.get()[bin][0], spectrum.get()[bin][1]);
            const double magnitude = std::abs(value);
            points.push_back({bin * binHz, magnitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(magnitude)) : kFloorDb,
                              std::arg(value) * 180.0 / std::numbers::pi});
            previousBin = bin;
        }
        if (hz >= nyquist) break;
    }
    return points;
}
