// SPDX-License-Identifier: MIT
#include "korvane_oracle.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

namespace {

// Within this the textbook design and the module's table-driven one agree to the
// tolerance: away from the band edges, where the interpolated cosine moves the poles
// most, and from the narrow resonances of high Q.
constexpr double kMinRateShare = 0.002, kMaxRateShare = 0.45;
constexpr double kMinQ = 0.1, kMaxQ = 5.0;
constexpr float kMinRate = 8000.0f, kMaxRate = 192000.0f;
// Reference outputs below this could be silent ones in the module.
constexpr double kSilenceMargin = 1e-20;
// Per stage, relative to the largest reference output of the stretch, or to a hundredth of the
// largest input while a steep cascade is still rising: the module interpolates its
// sine table and rounds its design toward zero.
constexpr double kTolerance = 1e-2;
constexpr double kInputShare = 1e-2;

bool ordinary(float sample) {
    const float magnitude = std::fabs(sample);
    return magnitude >= 1e-6f && magnitude <= 1e6f; // false for NaN too
}

bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

} // namespace

bool KorvaneOracle::steady(ModuleInstance& instance, int32_t offset, int32_t count) const {
    const float* input = instance.buffer(pins[Input]);
    const float* cutoffs = instance.buffer(pins[Cutoff]);
    const float* resonances = instance.buffer(pins[Resonance]);
    for (int32_t i = offset; i < offset + count; ++i) {
        if (!ordinary(input[i]) || !same(cutoffs[i], cutoff) || !same(resonances[i], resonance)) return false;
    }
    return true;
}

std::string KorvaneOracle::opened(const ModuleInstance& instance, const OpenSetup& setup) {
    stage = Stage::Armed;
    rateAtOpen = setup.sampleRate;
    stageCount = 2;
    stagesKnown = true;
    inputRunning = false;
    memoriesClear = designForced = controlPhaseZero = true;
    return findPins(instance, kPinNames, pins);
}

void KorvaneOracle::reopenedInPlace(float sampleRate) {
    // Open again clears the memories and the pins' states but keeps the design, the
    // stage count and the control phase.
    stage = Stage::Armed;
    rateAtOpen = sampleRate;
    inputRunning = false;
    memoriesClear = true;
    designForced = controlPhaseZero = false;
}

std::string KorvaneOracle::pinStateDelivered(const ModuleInstance& instance, int32_t pin, int32_t state, bool pinMade) {
    if (!pinMade) return {};
    if (pin == pins[Input]) inputRunning = state == static_cast<int32_t>(PinState::Running);
    if (pin == pins[FilterStages]) {
        const int16_t choice = instance.getList(pins[FilterStages]);
        stagesKnown = choice >= 0 && choice <= 7;
        stageCount = choice + 1;
    }
    const bool clears = pin == pins[FilterType] || pin == pins[FilterStages] || pin == pins[InputMode];
    if (stage == Stage::Following || (stage == Stage::Lost && clears)) {
        stage = Stage::Armed;
        memoriesClear = designForced = controlPhaseZero = false;
    }
    if (clears) memoriesClear = true;
    if (clears || pin == pins[GainCompensation]) designForced = true;
    return {};
}

bool KorvaneOracle::startFollowing(ModuleInstance& instance, int32_t offset, int32_t count) {
    // Without a streaming input the module runs out its tail instead.
    if (!inputRunning || !memoriesClear || !designForced || !stagesKnown) return false;
    // A first call of under four samples filters with the old design up to phase 0.
    if (!controlPhaseZero && count < 4) return false;
    if (!(rateAtOpen >= kMinRate && rateAtOpen <= kMaxRate)) return false;
    if (instance.getList(pins[InputMode]) != 0) return false;
    const int16_t type = instance.getList(pins[FilterType]);
    if (type < 0 || type > 4) return false;
    const bool scaled = type <= 2 && instance.getList(pins[GainCompensation]) != 0;
    if (scaled) return false;

    cutoff = instance.buffer(pins[Cutoff])[offset];
    resonance = instance.buffer(pins[Resonance])[offset];
    const double hz = 10.0 * cutoff, q = 10.0 * resonance;
    const bool inDomain = hz >= kMinRateShare * rateAtOpen && hz <= kMaxRateShare * rateAtOpen && q >= kMinQ && q <= kMaxQ;
    if (!inDomain) return false;
    cascade.emplace(designReferenceBiquad(static_cast<BiquadResponse>(type), hz, q, rateAtOpen), stageCount);
    peak = 0.0;
    return true;
}

std::string KorvaneOracle::processed(ModuleInstance& instance, const ProcessCall& call) {
    const auto [offset, count, moduleBlockSize] = call;
    if (stage == Stage::Lost) return {};
    if (count == 0) {
        // Even an empty call returns to waiting when the silence count passes a
        // negative block size, and waiting clears the stages at the next input.
        if (stage == Stage::Following && moduleBlockSize < 0) stage = Stage::Lost;
        return {};
    }
    if (stage == Stage::Armed) {
        const bool starts = moduleBlockSize >= 0 && startFollowing(instance, offset, count) &&
                            steady(instance, offset, count);
        stage = starts ? Stage::Following : Stage::Lost;
        if (!starts) return {};
    } else if (moduleBlockSize < 0 || !steady(instance, offset, count)) {
        stage = Stage::Lost;
        return {};
    }

    const float* input = instance.buffer(pins[Input]);
    const float* output = instance.buffer(pins[Output]);
    bool silenceSeen = false;
    for (int32_t i = offset; i < offset + count; ++i) {
        const double expected = cascade->process(input[i]);
        peak = std::fmax(peak, std::fmax(std::fabs(expected), kInputShare * std::fabs(input[i])));
        const double error = std::fabs(static_cast<double>(output[i]) - expected);
        // Each stage adds its share of the design's error.
        if (!(error <= kTolerance * stageCount * peak)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "filter output %.9g at sample %d differs from the reference cascade's %.9g "
                          "(Hz/Q %g/%g, %d stages, type %d)",
                          static_cast<double>(output[i]), i, expected, 10.0 * cutoff, 10.0 * resonance, stageCount,
                          instance.getList(pins[FilterType]));
            return text;
        }
        ++compared;
        // A silent output counts toward the module's return to waiting, which clears
        // its stages at the next non-zero input: the model stops following after this call.
        if (output[i] == 0.0f || std::fabs(expected) < kSilenceMargin) silenceSeen = true;
    }
    if (silenceSeen) stage = Stage::Lost;
    return {};
}
