// SPDX-License-Identifier: MIT
// Magnitude and phase of a system from its impulse response (response_spectrum.hpp).
#pragma once

#include <cstdint>
#include <vector>

struct ResponsePoint {
    double hz;
    double magnitudeDb; // floored at -400 dB where the response is zero
    double phaseDegrees; // -180 to 180
};

// The impulse-response length to record at a rate: a power of two of at least two
// seconds, so that the bins lie well under 1 Hz apart.
int64_t responseWindow(double sampleRate);

// The transform's bins nearest to 48 points per octave from `lowestHz` up to Nyquist,
// each once, for a response of `length` samples.
std::vector<int> responseBins(int64_t length, double sampleRate, double lowestHz);

// The response at the transform's bins nearest to 48 points per octave from
// `lowestHz` up to Nyquist (each bin once; the frequencies given are the bins' own).
std::vector<ResponsePoint> frequencyResponse(const std::vector<float>& impulseResponse, double sampleRate,
                                             double lowestHz);
