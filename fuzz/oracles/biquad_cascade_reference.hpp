// SPDX-License-Identifier: MIT
// A plain double-precision biquad cascade of the textbook designs (bilinear
// transform, alpha = sin(w) / (2Q)), computed with the library's sin and cos and run
// in transposed direct form II: written apart from the filter module so that its
// output can be held against this one.
#pragma once

#include <array>
#include <cstdint>

enum class BiquadResponse : int32_t { LowPass, HighPass, BandPassUnitQ, BandPassUnitPeak, Notch };

struct BiquadCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // normalised by a0
};

BiquadCoefficients designReferenceBiquad(BiquadResponse response, double frequencyHz, double q, double sampleRate);

class ReferenceCascade {
public:
    static constexpr int32_t kMaxStages = 8;
    ReferenceCascade(const BiquadCoefficients& coefficients, int32_t stages);
    double process(double input);

private:
    BiquadCoefficients c;
    int32_t stageCount;
    std::array<double, kMaxStages> z1{}, z2{};
};
