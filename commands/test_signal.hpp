// SPDX-License-Identifier: MIT
// The signals render can make itself, made block by block as the render reads them.
#pragma once

#include "render_stream.hpp"

#include <cstdint>

enum class TestSignal { Noise, Impulse, Sweep, Silence };

// Noise: uniform white noise in [-0.5, 0.5), the same on every run. Impulse: 1 at the
// first sample. Sweep: a sine of amplitude 0.5 rising exponentially from 20 Hz to
// 0.45 of the sample rate over the whole length. Silence: zeros.
class TestSignalStream : public SampleStream {
public:
    TestSignalStream(TestSignal signal, int64_t frames, double sampleRate);
    int channels() const override { return 1; }
    int64_t frames() const override { return length; }
    int64_t read(float* samples, int64_t count) override;

private:
    TestSignal kind;
    int64_t length;
    double rate;
    int64_t position = 0;
    uint32_t noiseState = 0x9E3779B9u; // xorshift32 with a fixed seed
};
