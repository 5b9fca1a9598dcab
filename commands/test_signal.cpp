// SPDX-License-Identifier: MIT
#include "test_signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

TestSignalStream::TestSignalStream(TestSignal signal, int64_t frames, double sampleRate)
    : kind(signal), length(frames), rate(sampleRate) {}

int64_t TestSignalStream::read(float* samples, int64_t count) {
    count = std::clamp<int64_t>(length - position, 0, count);
    const double startHz = 20.0;
    const double sweepRate = std::log(0.45 * rate / startHz) / (static_cast<double>(length) / rate);
    for (int64_t i = 0; i < count; ++i, ++position) {
        float sample = 0.0f;
        switch (kind) {
        case TestSignal::Noise:
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            sample = static_cast<float>(noiseState >> 8) / 16777216.0f - 0.5f;
            break;
        case TestSignal::Impulse: sample = position == 0 ? 1.0f : 0.0f; break;
        case TestSignal::Sweep: {
            const double t = static_cast<double>(position) / rate;
            const double phase = 2.0 * std::numbers::pi * startHz * (std::exp(sweepRate * t) - 1.0) / sweepRate;
            sample = static_cast<float>(0.5 * std::sin(phase));
            break;
        }
        case TestSignal::Silence: break;
        }
        samples[i] = sample;
    }
    return count;
}
