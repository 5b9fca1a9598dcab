// SPDX-License-Identifier: MIT
// The response of the built library at 44.1 kHz against the textbook biquad
// designs, for every type at 1, 2 and 8 stages, measured as the DFT of the
// impulse response.
//
// Tolerance, per frequency: the design reads sin and cos from a table of steps
// h = 0.001 rad with linear interpolation, which errs by at most h^2/8 = 1.25e-7
// in each. The response error this can cause is bounded by
//   N |H1|^(N-1) (|dH1/ds| + |dH1/dc|) * 1.25e-7
// for N stages of the one-stage response H1(s, c), with both derivatives taken
// numerically. Narrowing every output sample to float adds at most
// 2^-24 * sum |h[n]|; the double arithmetic, rounding toward zero included, adds
// about 1e-15, covered by 1e-12 * max(1, |H|).
#include "korvane_host.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

namespace {

using namespace korvane;
using Complex = std::complex<double>;

constexpr double kSampleRate = 44100.0;
constexpr int32_t kImpulseLength = 16384;
constexpr double kSineInterpolationError = 1e-6 / 8;

struct Design {
    double b0, b1, b2, a1, a2;
};

// The textbook designs written in s = sin w and c = cos w, divided by 1 + alpha.
Design textbookFromSineCosine(int type, double s, double c, double q) {
    const double alpha = s / (2.0 * q), a0 = 1.0 + alpha;
    Design d{};
    switch (type) {
    case 0: d = {(1 - c) / 2, 1 - c, (1 - c) / 2, -2 * c, 1 - alpha}; break;
    case 1: d = {(1 + c) / 2, -(1 + c), (1 + c) / 2, -2 * c, 1 - alpha}; break;
    case 2: d = {s / 2, 0, -s / 2, -2 * c, 1 - alpha}; break;
    case 3: d = {alpha, 0, -alpha, -2 * c, 1 - alpha}; break;
    case 4: d = {1, -2 * c, 1, -2 * c, 1 - alpha}; break;
    }
    return {d.b0 / a0, d.b1 / a0, d.b2 / a0, d.a1 / a0, d.a2 / a0};
}

Complex stageResponse(const Design& d, double w) {
    const Complex z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (d.b0 + d.b1 * z1 + d.b2 * z2) / (1.0 + d.a1 * z1 + d.a2 * z2);
}

std::vector<float> impulseResponse(int16_t type, int16_t stageChoice, float cutoff, float resonance) {
    HostOptions options;
    options.bufferCapacity = kImpulseLength;
    auto instance = openInstance(static_cast<float>(kSampleRate), options);
    if (!instance) return {};
    fill(*instance, Cutoff, cutoff, kImpulseLength);
    fill(*instance, Resonance, resonance, kImpulseLength);
    fill(*instance, Input, 0.0f, kImpulseLength);
    instance->buffer(Input)[0] = 1.0f;
    instance->setList(FilterType, type);
    instance->setList(FilterStages, stageChoice);
    instance->sendPinStatus(FilterStages, PinState::Running);
    startFiltering(*instance);
    instance->process(0, kImpulseLength);
    return std::vector<float>(instance->buffer(Output), instance->buffer(Output) + kImpulseLength);
}

TEST(FrequencyResponse, MatchesTheTextbookDesignWithinTheTableTolerance) {
    const float cutoff = 100.0f, resonance = 0.2f; // 1000 Hz, Q 2 in Hz/Q mode
    const double designHz = 10.0 * cutoff, q = 10.0 * resonance;
    const double w0 = 2.0 * std::numbers::pi * designHz / kSampleRate;
    const double s = std::sin(w0), c = std::cos(w0);
    const double probesHz[] = {20, 100, 300, 700, 900, 1000, 1100, 1500, 3000, 8000, 15000, 21000};
    const char* const typeNames[] = {"LP", "HP", "BP1", "BP2", "Notch"};
    for (int16_t type = 0; type <= 4; ++type) {
        for (int16_t stages : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << typeNames[type] << " x" << stages);
            const std::vector<float> h = impulseResponse(type, static_cast<int16_t>(stages - 1), cutoff, resonance);
            ASSERT_EQ(h.size(), static_cast<size_t>(kImpulseLength));
            double absoluteSum = 0.0;
            for (float v : h) absoluteSum += std::fabs(v);
            ASSERT_EQ(h.back(), 0.0f); // the response has died out: no truncation error

            double worstRatio = 0.0, worstDb = 0.0, toleranceDb = 0.0;
            for (double hz : probesHz) {
                const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
                Complex measured = 0.0;
                for (int32_t n = 0; n < kImpulseLength; ++n) measured += static_cast<double>(h[n]) * std::polar(1.0, -w * n);

                const Complex one = stageResponse(textbookFromSineCosine(type, s, c, q), w);
                const Complex expected = std::pow(one, stages);
                constexpr double kStep = 1e-6;
                const auto derivative = [&](double ds, double dc) {
                    return std::abs(stageResponse(textbookFromSineCosine(type, s + ds, c + dc, q), w) -
                                    stageResponse(textbookFromSineCosine(type, s - ds, c - dc, q), w)) / (2 * kStep);
                };
                const double interpolation = stages * std::pow(std::abs(one), stages - 1) *
                                             (derivative(kStep, 0) + derivative(0, kStep)) * kSineInterpolationError;
                const double narrowing = absoluteSum * std::ldexp(1.0, -24);
                const double tolerance = interpolation + narrowing + 1e-12 * std::max(1.0, std::abs(expected));
                const double error = std::abs(measured - expected);
                EXPECT_LE(error, tolerance) << hz << " Hz: |H| " << std::abs(expected);
                worstRatio = std::max(worstRatio, error / tolerance);
                if (std::abs(expected) > 1e-3) {
                    worstDb = std::max(worstDb, std::fabs(20 * std::log10(std::abs(measured) / std::abs(expected))));
                    toleranceDb = std::max(toleranceDb, 20 * std::log10(1 + tolerance / std::abs(expected)));
                }
            }
            std::printf("%-5s x%d: error at most %.2f of the tolerance; where |H| > -60 dB: %.1e dB, tolerance %.1e dB\n",
                        typeNames[type], stages, worstRatio, worstDb, toleranceDb);
        }
    }
}

} // namespace
