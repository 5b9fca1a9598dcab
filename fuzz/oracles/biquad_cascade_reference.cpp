// SPDX-License-Identifier: MIT
#include "biquad_cascade_reference.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

BiquadCoefficients designReferenceBiquad(BiquadResponse response, double frequencyHz, double q, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double sinW = std::sin(w);
    const double cosW = std::cos(w);
    const double alpha = sinW / (2.0 * q);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients raw;
    raw.a1 = -2.0 * cosW;
    raw.a2 = 1.0 - alpha;
    switch (response) {
    case BiquadResponse::LowPass: raw.b0 = raw.b2 = (1.0 - cosW) / 2.0; raw.b1 = 1.0 - cosW; break;
    case BiquadResponse::HighPass: raw.b0 = raw.b2 = (1.0 + cosW) / 2.0; raw.b1 = -(1.0 + cosW); break;
    case BiquadResponse::BandPassUnitQ: raw.b0 = sinW / 2.0; raw.b1 = 0.0; raw.b2 = -sinW / 2.0; break;
    case BiquadResponse::BandPassUnitPeak: raw.b0 = alpha; raw.b1 = 0.0; raw.b2 = -alpha; break;
    case BiquadResponse::Notch: raw.b0 = raw.b2 = 1.0; raw.b1 = -2.0 * cosW; break;
    }
    return {raw.b0 / a0, raw.b1 / a0, raw.b2 / a0, raw.a1 / a0, raw.a2 / a0};
}

ReferenceCascade::ReferenceCascade(const BiquadCoefficients& coefficients, int32_t stages)
    : c(coefficients), stageCount(std::clamp(stages, 1, kMaxStages)) {}

double ReferenceCascade::process(double input) {
    double x = input;
    for (int32_t i = 0; i < stageCount; ++i) {
        const double y = c.b0 * x + z1[i];
        z1[i] = c.b1 * x - c.a1 * y + z2[i];
        z2[i] = c.b2 * x - c.a2 * y;
        x = y;
    }
    return x;
}
