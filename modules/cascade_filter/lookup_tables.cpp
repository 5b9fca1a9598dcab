// SPDX-License-Identifier: MIT
#include "lookup_tables.hpp"

#include "float_control.hpp"

#include <cmath>
#include <cstdint>

// Computes the sampled curves that coefficient updates interpolate in. buildLookupTables drives
// it: it settles the sample rate first, because the pitch table is capped just under the Nyquist
// frequency derived from it, then fills the tables with exceptions masked. Only the pitch table
// depends on the rate. Being globals, the tables hold what the latest open built.
double pitchHzTable[kPitchSteps + 2];
double sineTable[kSineSteps + 2];
double resonanceQTable[kResonanceSteps + 2];
double gainCompTable[kMaxStages][kGainSteps + 2];

const double gainAnchors[kGainAnchorRows][kMaxStages] = {
    {0.8, 0.81, 0.815, 0.845, 0.795, 0.785, 0.735, 0.725},
    {0.85, 0.7, 0.52, 0.37, 0.25, 0.17, 0.09, 0.055},
    {0.85, 0.55, 0.25, 0.1, 0.04, 0.015, 0.0055, 0.002},
    {0.85, 0.35, 0.08, 0.024, 0.0045, 0.0013, 0.00027, 7.5e-05},
    {0.85, 0.2, 0.032, 0.005, 0.0007, 8e-05, 1.3e-05, 1.5e-06},
    {0.853, 0.13, 0.013, 0.001, 7e-05, 5e-06, 2e-07, 3e-08},
    {0.89, 0.07, 0.005, 0.00025, 1.3e-05, 5.2e-07, 1e-08, 5e-10},
    {0.872, 0.043, 0.0017, 5e-05, 1.5e-06, 3.2e-08, 1e-09, 2.5e-11},
    {1.12, 0.022, 0.0003, 4.2e-06, 4.6e-08, 7e-10, 4.5e-12, 4.5e-14},
};

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFallbackSampleRate = 44100.0;

void buildPitchTable(double nyquist) {
    const double limit = 0.99 * nyquist;
    for (int i = 0; i <= kPitchSteps; ++i) {
        // Entry 3500 has exponent 0 and gives 440 Hz; entry 1000 gives 13.75 Hz. At 44100 Hz the
        // cap is 21829.5, so the top entries are all equal.
        const double hz = 440.0 * std::pow(2.0, (i - 1000) * 0.002 - 5.0);
        pitchHzTable[i] = hz < limit ? hz : limit;
    }
    pitchHzTable[kPitchSteps + 1] = limit;
}

void buildSineTable() {
    for (int i = 0; i <= kSineSteps; ++i) sineTable[i] = std::sin(i * 0.001);
    sineTable[kSineSteps + 1] = sineTable[kSineSteps];
}

void buildResonanceTable() {
    for (int i = 0; i <= kResonanceSteps; ++i) {
        // Runs from about 0.45 at entry 0 to about 89.5 at entry 512, the Q at which the gain
        // tables end.
        resonanceQTable[i] = std::exp(0.05 * std::exp(4.5 * i / 512.0)) - 0.6;
    }
    resonanceQTable[kResonanceSteps + 1] = resonanceQTable[kResonanceSteps];
}

// Fitted level loss of a resonant cascade: a base curve in ln Q times a per-stage
// factor interpolated between the anchors.
void buildGainTables() {
    constexpr int kLastRow = kGainAnchorRows - 1;
    // Starts at 1 because entry 0 means Q = 0, whose logarithm is infinite; that entry is set by
    // hand below.
    for (int o = 1; o <= kGainSteps; ++o) {
        const double q = o * 0.1748046875;
        const double l = std::log(q);
        const double base = std::exp(0.2759 - 0.2461 * l - 0.0144 * l * l - 0.0041 * l * l * l);
        for (int k = 0; k < kMaxStages; ++k) {
            double anchor;
            if (l < 0.0) {
                anchor = gainAnchors[0][k];
            } else if (l > 4.0) {
                anchor = gainAnchors[kLastRow][k];
            } else {
                // 2L lies in 0..8 here and never reaches 8: the conversion truncates.
                const int32_t row = static_cast<int32_t>(2.0 * l);
                const double h = 2.0 * l - row;
                // For o = 100, Q is 17.48 and 2 ln Q is 5.722: row 5, h = 0.722, so two stages get
                // 0.13 - 0.722 * 0.06, about 0.087.
                anchor = gainAnchors[row][k] + h * (gainAnchors[row + 1][k] - gainAnchors[row][k]);
            }
            gainCompTable[k][o] = base * anchor;
        }
    }
    for (int k = 0; k < kMaxStages; ++k) {
        gainCompTable[k][0] = 4.5;
        // 0.225 is close to the base curve at Q = 89.5, about 0.2247, so the guard nearly
        // continues the last entry.
        gainCompTable[k][kGainSteps + 1] = 0.225 * gainAnchors[kLastRow][k];
    }
}

} // namespace

double effectiveSampleRate(float sampleRate) {
    const double rate = sampleRate;
    return std::isfinite(rate) && rate > 0.0 ? rate : kFallbackSampleRate;
}

void buildLookupTables(CascadeState& state, float sampleRate) {
    // Must come first: both MXCSR loads below start from the savedMxcsr it writes.
    captureFloatControl();
    const double rate = effectiveSampleRate(sampleRate);
    state.nyquist = 0.5 * rate;
    state.radiansPerHz = kTwoPi / rate;

    // The host's rounding, but no exception may trap while the tables are built.
    loadMxcsr(savedMxcsr | kMxcsrExceptionMasks);
    buildPitchTable(state.nyquist);
    buildSineTable();
    buildResonanceTable();
    buildGainTables();
    loadMxcsr(savedMxcsr);

    clearStageMemories(state, kMaxStages);
}
