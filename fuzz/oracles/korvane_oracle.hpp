// SPDX-License-Identifier: MIT
// The filter module's oracle: holds its output against the reference cascade
// wherever the module's state is known: from a fresh open, or from an event that
// clears its stage memories and forces a new design, with the input Running, through
// calls whose input is an ordinary non-zero signal and whose controls stay put, in
// Hz/Q mode, without gain compensation on the responses it scales.
#pragma once

#include "module_oracle.hpp"

#include "biquad_cascade_reference.hpp"

#include <array>
#include <optional>

class KorvaneOracle : public ModuleOracle {
public:
    std::string opened(const ModuleInstance& instance, const OpenSetup& setup) override;
    void reopenedInPlace(float sampleRate) override;
    void stateLost() override { stage = Stage::Lost; }
    std::string pinStateDelivered(const ModuleInstance& instance, int32_t pin, int32_t state, bool pinMade) override;
    std::string processed(ModuleInstance& instance, const ProcessCall& call) override;
    int64_t outputsCompared() const override { return compared; }

private:
    // Found by name at each open.
    enum Pin { Input, Cutoff, Resonance, FilterType, GainCompensation, FilterStages, Output, InputMode, PinCount };
    static constexpr std::array<std::string_view, PinCount> kPinNames = {
        "Input", "Freq(Hz) | Pitch(v)", "Q | Res(v)", "Filter Type", "Gain Compensation", "Filter Stages", "  Output",
        "Input Mode"};

    enum class Stage { Lost, Armed, Following };
    bool startFollowing(ModuleInstance& instance, int32_t offset, int32_t count);
    // An ordinary input under the cutoff and resonance being followed.
    bool steady(ModuleInstance& instance, int32_t offset, int32_t count) const;

    std::array<int32_t, PinCount> pins{};
    Stage stage = Stage::Lost;
    float rateAtOpen = 0.0f;
    int32_t stageCount = 2;
    bool stagesKnown = true;
    bool inputRunning = false;
    bool memoriesClear = false;
    bool designForced = false;
    bool controlPhaseZero = false;
    float cutoff = 0.0f, resonance = 0.0f;
    std::optional<ReferenceCascade> cascade;
    double peak = 0.0;
    int64_t compared = 0;
};
