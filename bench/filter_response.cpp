// SPDX-License-Identifier: MIT
#include "filter_response.hpp"

#include <cmath>
#include <numbers>

namespace {

constexpr double kAmplitude = 0.5;
// A quarter second of sine is played and thrown away before half a second is measured.
constexpr uint32_t kSettleFrames = static_cast<uint32_t>(kPeerSampleRate / 4);
constexpr uint32_t kMeasureFrames = static_cast<uint32_t>(kPeerSampleRate / 2);

// The window over the measured frames: its side lobes fall so fast that the
// passband, where the input's own rounding passes unattenuated, does not leak into
// a stop-band measurement.
double hann(double frame) {
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * frame / kMeasureFrames);
}

} // namespace

// Correlates the output with a sine and a cosine of the input's frequency, so the filter's phase
// shift moves signal between re and im without changing the result.
double gainDb(PeerPlugin& plugin, double hz) {
    const double step = 2.0 * std::numbers::pi * hz / kPeerSampleRate;
    const uint32_t block = plugin.capacity();
    double re = 0.0, im = 0.0, weights = 0.0;
    for (uint32_t start = 0; start < kSettleFrames + kMeasureFrames; start += block) {
        for (uint32_t n = 0; n < block; ++n) {
            plugin.input()[n] = static_cast<float>(kAmplitude * std::sin(step * (start + n)));
        }
        plugin.run(block);
        // The condition is tested from n = 0, so a block that begins before kSettleFrames adds
        // nothing to the sums, even if it runs past that frame.
        for (uint32_t n = 0; n < block && start + n >= kSettleFrames; ++n) {
            const double t = start + n;
            const double weight = hann(t - kSettleFrames);
            re += weight * plugin.output()[n] * std::sin(step * t);
            im += weight * plugin.output()[n] * std::cos(step * t);
            weights += weight;
        }
    }
    // A sine of amplitude A sums to A / 2 times the weights, hence the factor 2. An output
    // amplitude of 0.05 against the input's 0.5 gives -20 dB.
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / weights;
    return 20.0 * std::log10(amplitude / kAmplitude);
}

// Needs 2 * hz below half the sample rate, where the tangent has its pole. The second gainDb call
// starts with the filter's memory of the first, which its settling time lets fade.
double lowPassOrder(PeerPlugin& plugin, double hz) {
    const auto warped = [](double f) { return std::tan(std::numbers::pi * f / kPeerSampleRate); };
    const double perOrderDb = 20.0 * std::log10(warped(2.0 * hz) / warped(hz));
    // At low frequencies one order is about 6.02 dB per octave, so a drop of 48.2 dB reads as
    // order 8.
    return (gainDb(plugin, hz) - gainDb(plugin, 2.0 * hz)) / perOrderDb;
}
