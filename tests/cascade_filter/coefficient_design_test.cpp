// SPDX-License-Identifier: MIT
// The coefficient update against textbook biquad designs, its structural relations,
// its table reads, its clamps, the NaN rule and the rounding it runs under.
#include "modules/cascade_filter/coefficient_design.hpp"
#include "modules/cascade_filter/float_control.hpp"
#include "modules/cascade_filter/lookup_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

// The values are cast straight to FilterType, so their order has to match it. Tests also lean on
// the order: loops run from LP to Notch, and `type <= BP1` picks the types that get gain
// compensation. Unknown is 5, one past the last type with coefficients.
enum Type : int16_t { LP, HP, BP1, BP2, Notch, Unknown };
// Stored as they are in state.inputMode, so the positions matter: HzQ is 0, PitchRes 1, HzRes 2
// and PitchQ 3.
enum Mode : int16_t { HzQ, PitchRes, HzRes, PitchQ };

// The defaulted comparison goes by value, not by bits: 0.0 equals -0.0, and a set holding a NaN is
// unequal even to itself.
struct Coefficients {
    double b0, b1, b2, a1, a2;
    bool operator==(const Coefficients&) const = default;
};

// Takes a copy, because the next update or design overwrites the state in place and tests compare
// before with after.
Coefficients of(const CascadeState& state) { return {state.b0, state.b1, state.b2, state.a1, state.a2}; }

// The five responses with sin and cos evaluated directly, divided by a0 = 1 + alpha.
Coefficients textbook(int16_t type, double hz, double q, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    const double s = std::sin(w), c = std::cos(w), alpha = s / (2.0 * q), a0 = 1.0 + alpha;
    // A type outside the five cases leaves the zeros, so the result is all zero.
    Coefficients k{};
    switch (type) {
    case LP: k = {(1 - c) / 2, 1 - c, (1 - c) / 2, -2 * c, 1 - alpha}; break;
    case HP: k = {(1 + c) / 2, -(1 + c), (1 + c) / 2, -2 * c, 1 - alpha}; break;
    // Since s / 2 = q * alpha, BP1 is BP2 scaled by Q: its gain at the centre frequency is Q where
    // that of BP2 is 1.
    case BP1: k = {s / 2, 0, -s / 2, -2 * c, 1 - alpha}; break;
    case BP2: k = {alpha, 0, -alpha, -2 * c, 1 - alpha}; break;
    case Notch: k = {1, -2 * c, 1, -2 * c, 1 - alpha}; break;
    }
    // Dividing by a0 turns the leading denominator coefficient into 1. For LP at zero frequency
    // the numerators add up to 2(1 - c) and so do the denominators, (1 + alpha) - 2c + (1 -
    // alpha), which gives a gain of 1.
    return {k.b0 / a0, k.b1 / a0, k.b2 / a0, k.a1 / a0, k.a2 / a0};
}

// Linear interpolation of sin in steps of h = 0.001 rad errs by at most h^2 / 8
// (|sin''| <= 1), for the sine and the cosine read alike. Every coefficient is a
// ratio whose partial derivatives in s and c add up to at most 2 + 1/Q.
constexpr double kSineInterpolationError = 1e-6 / 8;
// The 1/Q term dominates at low Q: Q 0.1 allows 1.25e-7 * 12 = 1.5e-6, Q 80 only about 2.5e-7. The
// added 1e-14 leaves room for rounding in double arithmetic.
double coefficientTolerance(double q) { return kSineInterpolationError * (2.0 + 1.0 / q) + 1e-14; }

// Building the tables also records the current MXCSR, which later updates restore when they
// finish.
CascadeState openedState(float sampleRate = 44100.0f) {
    CascadeState state;
    buildLookupTables(state, sampleRate);
    return state;
}

// Runs one update on a newly opened state, so nothing carries over between calls. Type, mode,
// stages and compensation must be set before updateCoefficients, which reads them to map the
// controls and choose the design.
CascadeState updated(int16_t type, int16_t mode, float cutoff, float resonance, int16_t stages = 2,
                     int16_t compensation = 0) {
    CascadeState state = openedState();
    state.filterType = static_cast<FilterType>(type);
    state.inputMode = mode;
    state.stageCount = stages;
    state.gainCompensation = compensation;
    updateCoefficients(state, cutoff, resonance);
    return state;
}

TEST(CoefficientDesign, MatchesTextbookDesignsWithinTheSineInterpolationError) {
    // In HzQ mode both controls count in tenths: 0.1 is 1 Hz, about 0.00014 rad and so inside the
    // first sine table step, and 2100 is 21000 Hz, just below the Nyquist frequency of 22050. The
    // resonances cover Q 0.1 to 80.
    const float cutoffs[] = {0.1f, 5.0f, 44.0f, 100.0f, 500.0f, 1500.0f, 2100.0f};
    const float resonances[] = {0.01f, 0.0707f, 0.1f, 1.0f, 8.0f};
    for (int16_t type = LP; type <= Notch; ++type) {
        for (float cutoff : cutoffs) {
            for (float resonance : resonances) {
                // The float control is widened before the multiplication, so the expected design
                // starts from the value of 0.1f rather than from 0.1.
                const double hz = 10.0 * cutoff, q = 10.0 * resonance;
                const Coefficients got = of(updated(type, HzQ, cutoff, resonance));
                const Coefficients want = textbook(type, hz, q, 44100.0);
                const double tolerance = coefficientTolerance(q);
                SCOPED_TRACE(testing::Message() << "type " << type << " hz " << hz << " q " << q);
                EXPECT_NEAR(got.b0, want.b0, tolerance);
                EXPECT_NEAR(got.b1, want.b1, tolerance);
                EXPECT_NEAR(got.b2, want.b2, tolerance);
                EXPECT_NEAR(got.a1, want.a1, tolerance);
                EXPECT_NEAR(got.a2, want.a2, tolerance);
            }
        }
    }
}

TEST(CoefficientDesign, TheFiveTypesShareTheirPolesAndKeepTheirZeroRelationsExactly) {
    // The ends reach the clamps: 0 is designed at 1 Hz, and 1e6, which is 10 MHz, at the Nyquist
    // frequency.
    const float cutoffs[] = {0.0f, 3.3f, 100.0f, 1234.5f, 1e6f};
    for (float cutoff : cutoffs) {
        const CascadeState lp = updated(LP, HzQ, cutoff, 0.3f), hp = updated(HP, HzQ, cutoff, 0.3f),
                           bp1 = updated(BP1, HzQ, cutoff, 0.3f), bp2 = updated(BP2, HzQ, cutoff, 0.3f),
                           notch = updated(Notch, HzQ, cutoff, 0.3f);
        SCOPED_TRACE(cutoff);
        for (const CascadeState* other : {&hp, &bp1, &bp2, &notch}) {
            EXPECT_EQ(other->a1, lp.a1);
            EXPECT_EQ(other->a2, lp.a2);
        }
        // Exact equality is fair here: halving a double loses nothing at these magnitudes, and
        // rounding toward zero treats a value and its negative alike, so the relations survive the
        // division by a0.
        EXPECT_EQ(lp.b0, lp.b1 / 2);
        EXPECT_EQ(lp.b2, lp.b0);
        EXPECT_EQ(hp.b0, -hp.b1 / 2);
        EXPECT_EQ(hp.b2, hp.b0);
        for (const CascadeState* bp : {&bp1, &bp2}) {
            EXPECT_EQ(bp->b1, 0.0);
            EXPECT_EQ(bp->b2, -bp->b0);
        }
        EXPECT_EQ(notch.b0, notch.b2);
        EXPECT_EQ(notch.b1, notch.a1);
    }
}

TEST(CoefficientDesign, InputModesMapTheControlsThroughTheirTables) {
    CascadeState state = openedState(192000.0f);
    struct Case {
        int16_t mode;
        float cutoff, resonance;
        double hz, q;
    };
    const double aboveTop = 1.30001f * 5000.0 + 1000.0; // index 7500.05: entry 7000 with the fraction
    const double belowZero = -0.2001f * 5000.0 + 1000.0; // index -0.5: entry 0 with a negative fraction
    // Truncation keeps the sign of the fraction. Index -0.5 with entry 0 gives t[0] - 0.5 * (t[1]
    // - t[0]), an extrapolation below the table, and 7500.05 with entry 7000 gives t[7000] + 0.05
    // * (t[7001] - t[7000]).
    const auto lerp = [](const double* t, int f, double x) { return t[f] + (x - std::trunc(x)) * (t[f + 1] - t[f]); };
    // Pitch reads index 5000 x + 1000, so 0.5 reads 3500 (440 Hz) and 1.0 reads 6000, while -3
    // gives -14000 and is held at entry 0. Resonance reads 512 x: 5.0 gives 2560, held at 512.
    // These indices are whole, so the entry comes back without interpolation.
    const Case cases[] = {
        {HzQ, 100.0f, 0.1f, 1000.0, 10.0 * 0.1f},
        {HzQ, 0.0f, 0.0f, 0.0, 0.0},
        {PitchQ, 0.5f, 0.2f, 440.0, 10.0 * 0.2f},
        {PitchQ, 1.30001f, 0.2f, lerp(pitchHzTable, 7000, aboveTop), 10.0 * 0.2f},
        {PitchQ, -0.2001f, 0.2f, lerp(pitchHzTable, 0, belowZero), 10.0 * 0.2f},
        {PitchRes, -3.0f, 1.0f, pitchHzTable[0], resonanceQTable[512]},
        {PitchRes, 1.0f, 5.0f, pitchHzTable[6000], resonanceQTable[512]},
        {HzRes, 50.0f, 0.0f, 500.0, resonanceQTable[0]},
        {HzRes, 50.0f, -2.0f, 500.0, resonanceQTable[0]},
        {HzRes, 50.0f, 0.5f, 500.0, resonanceQTable[256]},
    };
    for (const Case& c : cases) {
        state.inputMode = c.mode;
        const ControlTargets targets = mapControls(state, c.cutoff, c.resonance);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cutoff " << c.cutoff << " res " << c.resonance);
        // The tolerance is relative, so an expected 0 Hz or Q 0 must be met exactly.
        EXPECT_NEAR(targets.frequencyHz, c.hz, c.hz * 1e-12);
        EXPECT_NEAR(targets.q, c.q, c.q * 1e-12);
    }
    // Shows that the two out-of-range cases really differ from the end entries; otherwise a read
    // that dropped the fraction would pass as well.
    EXPECT_GT(lerp(pitchHzTable, 7000, aboveTop), pitchHzTable[7000]);
    EXPECT_LT(lerp(pitchHzTable, 0, belowZero), pitchHzTable[0]);
}

TEST(CoefficientDesign, GainCompensationReadsTheTableOfTheStageCount) {
    CascadeState state = openedState();
    state.gainCompensation = 1;
    state.stageCount = 2;
    // Q 10 reads table 1 at 10 * 512 / 89.5 = 57.2067.
    const double index = 10.0 * 0.0111731843575419 * 512.0;
    // Two stages read table 1, so the table index is the stage count less one.
    const double expected = gainCompTable[1][57] + (index - 57.0) * (gainCompTable[1][58] - gainCompTable[1][57]);
    EXPECT_NEAR(mapControls(state, 100.0f, 1.0f).outputGain, expected, 1e-12);
    // Guards the literal entries 57 and 58 above, which hold only while the index lies between
    // them.
    EXPECT_NEAR(index, 57.2, 0.01);

    for (int16_t stages = 1; stages <= kMaxStages; ++stages) {
        state.stageCount = stages;
        for (int16_t type = LP; type <= Unknown; ++type) {
            state.filterType = static_cast<FilterType>(type);
            const double want = type <= BP1 ? 4.5 : 1.0; // entry 0 for Q 0, no compensation otherwise
            EXPECT_EQ(mapControls(state, 100.0f, 0.0f).outputGain, want) << type << " " << stages;
        }
    }
    state.gainCompensation = 0;
    state.filterType = static_cast<FilterType>(LP);
    EXPECT_EQ(mapControls(state, 100.0f, 1.0f).outputGain, 1.0);
}

TEST(CoefficientDesign, DesignClampsFrequencyToOneHertzAndNyquistAndQToOneThousandth) {
    CascadeState state = openedState();
    struct Pair {
        double hz, q, sameHz, sameQ;
    };
    // Each pair names an input and the limit it should land on. Both are designed and compared
    // exactly, so a clamp that is off by one bit fails.
    const Pair pairs[] = {{0.0, 1.0, 1.0, 1.0},          {-50.0, 1.0, 1.0, 1.0},
                          {1e9, 1.0, 22050.0, 1.0},      {std::numeric_limits<double>::infinity(), 1.0, 22050.0, 1.0},
                          {1000.0, 0.0, 1000.0, 0.001},  {1000.0, -4.0, 1000.0, 0.001}};
    for (int16_t type = LP; type <= Notch; ++type) {
        state.filterType = static_cast<FilterType>(type);
        for (const Pair& p : pairs) {
            designBiquad(state, p.hz, p.q);
            const Coefficients clamped = of(state);
            designBiquad(state, p.sameHz, p.sameQ);
            EXPECT_EQ(clamped, of(state)) << type << " " << p.hz << " " << p.q;
        }
    }
    state.filterType = static_cast<FilterType>(LP);
    // At the Nyquist frequency w is pi, so alpha is nearly 0, a1 = -2c / a0 comes to about 2 and
    // a2 = (1 - alpha) / (1 + alpha) to about 1.
    designBiquad(state, 22050.0, 1.0);
    EXPECT_NEAR(state.a1, 2.0, 1e-6); // c about -1
    EXPECT_NEAR(state.a2, 1.0, 1e-6); // s about 0
}

TEST(CoefficientDesign, AnUnknownTypeKeepsTheCoefficientsAndGetsUnitGain) {
    CascadeState state = updated(LP, HzQ, 100.0f, 0.1f, 2, 1);
    const Coefficients before = of(state);
    // The starting gain must differ from 1, or the return to unit gain checked below would prove
    // nothing.
    EXPECT_NE(state.outputGain, 1.0);
    state.filterType = static_cast<FilterType>(Unknown);
    updateCoefficients(state, 200.0f, 0.2f);
    EXPECT_EQ(of(state), before);
    EXPECT_EQ(state.outputGain, 1.0);
    EXPECT_EQ(state.lastCutoff, 200.0f);
    EXPECT_EQ(state.lastResonance, 0.2f);
}

TEST(CoefficientDesign, ANaNOnTheWayKeepsCoefficientsAndGainButStoresTheSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        int16_t mode, compensation;
        float cutoff, resonance;
    };
    // An infinite control turns into a NaN where it indexes a table, as pitch, as resonance or
    // through the compensation gain. In HzQ mode an infinite cutoff meets no table and is merely
    // clamped, which the next test covers.
    const Case cases[] = {
        {HzQ, 0, nan, 0.1f},      {HzQ, 0, 100.0f, nan},   {PitchQ, 0, inf, 0.1f},    {PitchQ, 0, -inf, 0.1f},
        {PitchRes, 0, 0.5f, inf}, {HzRes, 0, 100.0f, -inf}, {HzQ, 1, 100.0f, inf},    {PitchRes, 1, nan, nan},
    };
    for (const Case& c : cases) {
        // A valid update in the same mode comes first, so there are known coefficients and a known
        // gain to keep.
        CascadeState state = updated(LP, c.mode, 0.5f, 0.5f, 2, c.compensation);
        const Coefficients before = of(state);
        const double gainBefore = state.outputGain;
        updateCoefficients(state, c.cutoff, c.resonance);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cutoff " << c.cutoff << " res " << c.resonance);
        EXPECT_EQ(of(state), before);
        EXPECT_EQ(state.outputGain, gainBefore);
        // Compared as bytes because a NaN never equals itself.
        EXPECT_EQ(std::memcmp(&state.lastCutoff, &c.cutoff, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&state.lastResonance, &c.resonance, sizeof(float)), 0);
    }
}

TEST(CoefficientDesign, IndicesFarOutsideTheTablesStayInsideThem) {
    struct Case {
        int16_t mode, compensation;
        float cutoff, resonance;
    };
    // A pitch of 3e38 gives an index near 1.5e42, beyond any integer type, so the index has to be
    // limited without relying on a plain conversion.
    const Case cases[] = {{PitchQ, 1, 3e38f, 3e38f}, {PitchRes, 1, -3e38f, -3e38f}, {HzRes, 1, 1e9f, 1e9f},
                          {HzQ, 0, std::numeric_limits<float>::infinity(), 0.1f}};
    for (const Case& c : cases) {
        const CascadeState state = updated(LP, c.mode, c.cutoff, c.resonance, 8, c.compensation);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cutoff " << c.cutoff);
        for (double k : {state.b0, state.b1, state.b2, state.a1, state.a2, state.outputGain}) {
            EXPECT_TRUE(std::isfinite(k));
        }
    }
}

// The update rounds toward zero, so somewhere its last bit differs from a design
// computed under the host's round-to-nearest; afterwards MXCSR is the one the latest
// open found, not the one the update started under.
TEST(CoefficientDesign, TheUpdateRoundsTowardZeroAndRestoresTheOpenedState) {
    constexpr uint32_t kFlushToZero = 0x8000;
    const uint32_t hostMxcsr = readMxcsr();
    uint16_t x87Before, x87After;
    asm volatile("fnstcw %0" : "=m"(x87Before));
    // Flush-to-zero marks the MXCSR that the open records. The host value is put back right after,
    // so the update starts under a different word and the loop can tell which of the two it
    // restores.
    loadMxcsr(hostMxcsr | kFlushToZero);
    CascadeState state;
    buildLookupTables(state, 44100.0f);
    loadMxcsr(hostMxcsr);

    int differing = 0;
    for (int step = 1; step <= 200; ++step) {
        const float cutoff = 7.31f * step, resonance = 0.0137f * step;
        updateCoefficients(state, cutoff, resonance);
        // The low six bits are sticky exception flags that ordinary arithmetic raises, so they are
        // left out of the comparison.
        EXPECT_EQ(readMxcsr() & ~0x3Fu, (hostMxcsr | kFlushToZero) & ~0x3Fu);
        // Returns to the host's rounding for the second design. The truncated coefficients are
        // copied out next, before designBiquad overwrites them in the same state.
        loadMxcsr(hostMxcsr);
        const Coefficients truncated = of(state);
        const ControlTargets targets = mapControls(state, cutoff, resonance);
        designBiquad(state, targets.frequencyHz, targets.q);
        const Coefficients nearest = of(state);
        if (!(truncated == nearest)) ++differing;
        EXPECT_NEAR(truncated.a1, nearest.a1, 1e-13);
        EXPECT_NEAR(truncated.b0, nearest.b0, 1e-13);
        EXPECT_NEAR(truncated.a2, nearest.a2, 1e-13);
    }
    // One differing step out of 200 is enough, since many results can round to the same bits in
    // both modes.
    EXPECT_GT(differing, 0);
    asm volatile("fnstcw %0" : "=m"(x87After));
    EXPECT_EQ(x87After, x87Before); // the x87 word is captured, never loaded
    loadMxcsr(hostMxcsr);
}

} // namespace
