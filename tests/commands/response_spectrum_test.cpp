// SPDX-License-Identifier: MIT
// response measures alike with FFTW and with its direct sums: at every bin it plots,
// within 0.001 dB and 0.01 degrees wherever the float samples resolve the response.
#include "commands/frequency_response.hpp"
#include "commands/response_spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace {

// The impulse response of `stages` equal biquads (RBJ forms), in float as a module gives it.
std::vector<float> biquadResponse(const std::string& kind, double rate, double hz, double q, int stages, int64_t length) {
    const double w = 2.0 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    double b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2; // low-pass
    if (kind == "high-pass") b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
    if (kind == "notch") b0 = 1, b1 = -2 * c, b2 = 1;
    const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    std::vector<double> signal(static_cast<size_t>(length), 0.0);
    signal[0] = 1.0;
    for (int stage = 0; stage < stages; ++stage) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& sample : signal) {
            const double y = (b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
            x2 = x1, x1 = sample, y2 = y1, y1 = y;
            sample = y;
        }
    }
    return {signal.begin(), signal.end()};
}

std::vector<float> noise(int64_t length) {
    std::vector<float> samples;
    uint32_t state = 0x9E3779B9u;
    for (int64_t i = 0; i < length; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return samples;
}

double decibels(std::complex<double> value) { return 20.0 * std::log10(std::abs(value)); }

TEST(ResponseSpectrum, DirectSumsMatchFftwAtEveryPlottedBin) {
    struct Case {
        const char* what;
        double rate;
        std::vector<float> (*make)(double rate, int64_t length);
    };
    const Case cases[] = {
        {"low-pass at 1 kHz", 44100, [](double r, int64_t n) { return biquadResponse("low-pass", r, 1000, 0.707, 1, n); }},
        {"8 resonant high-pass stages", 48000, [](double r, int64_t n) { return biquadResponse("high-pass", r, 300, 2, 8, n); }},
        {"notch at 5 kHz", 96000, [](double r, int64_t n) { return biquadResponse("notch", r, 5000, 0.7, 2, n); }},
        {"noise", 44100, [](double, int64_t n) { return noise(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> response = c.make(c.rate, responseWindow(c.rate));
        const std::vector<int> bins = responseBins(static_cast<int64_t>(response.size()), c.rate, 10.0);
        ASSERT_GT(bins.size(), 400u);
        const auto byFftw = spectrumByFftw(response, bins), direct = spectrumByDirectSums(response, bins);
        double peak = -400.0;
        for (const auto& value : byFftw) peak = std::max(peak, decibels(value));
        for (size_t i = 0; i < bins.size(); ++i) {
            if (decibels(byFftw[i]) < peak - 144.0) continue; // rounding noise of the float samples
            SCOPED_TRACE("bin " + std::to_string(bins[i]));
            EXPECT_NEAR(decibels(direct[i]), decibels(byFftw[i]), 0.001);
            const double degrees = std::remainder(std::arg(direct[i]) - std::arg(byFftw[i]), 2 * std::numbers::pi) * 180.0 /
                                   std::numbers::pi;
            EXPECT_NEAR(degrees, 0.0, 0.01);
        }
    }
}

} // namespace
