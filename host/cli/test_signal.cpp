// SPDX-License-Identifier: MIT
#include "test_signal.hpp"

#include <cmath>
#include <numbers>

std::vector<float> makeTestSignal(TestSignal signal, int64_t frames, double sampleRate) {
    std::vector<float> samples(static_cast<size_t>(frames), 0.0f);
    switch (signal) {
    case TestSignal::Noise: {
        uint32_t state = 0x9E3779B9u; // xorshift32 with a fixed seed
        for (float& sample : samples) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
        break;
    }
    case TestSignal::Impulse:
        if (!samples.empty()) samples[0] = 1.0f;
        break;
    case TestSignal::Sweep: {
        const double startHz = 20.0;
        const double endHz = 0.45 * sampleRate;
        const double seconds = static_cast<double>(frames) / sampleRate;
        const double rate = std::log(endHz / startHz) / seconds;
        for (int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double phase = 2.0 * std::numbers::pi * startHz * (std::exp(rate * t) - 1.0) / rate;
            samples[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
        }
        break;
    }
    case TestSignal::Silence: break;
    }
    return samples;
}
