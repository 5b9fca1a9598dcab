// SPDX-License-Identifier: MIT
// The signals render can make itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TestSignal { Noise, Impulse, Sweep, Silence };

// Noise: uniform white noise in [-0.5, 0.5), the same on every run. Impulse: 1 at the
// first sample. Sweep: a sine of amplitude 0.5 rising exponentially from 20 Hz to
// 0.45 of the sample rate. Silence: zeros.
std::vector<float> makeTestSignal(TestSignal signal, int64_t frames, double sampleRate);
