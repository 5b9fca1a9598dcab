// SPDX-License-Identifier: MIT
// The step quantizer's oracle. The module answers each pin state delivered to a pin
// it made with its output, which must be the reference quantizer's for the input,
// step and enabled values then; a state for a pin it does not have leaves the output
// as it was. A process call sends exactly one sleep request (none without a host
// callback) and leaves the output as it was.
#pragma once

#include "module_oracle.hpp"

#include <array>

class StepgridOracle : public ModuleOracle {
public:
    std::string opened(const ModuleInstance& instance, const OpenSetup& setup) override;
    void aboutToCall(const ModuleInstance& instance) override;
    std::string pinStateDelivered(const ModuleInstance& instance, int32_t pin, int32_t state, bool pinMade) override;
    std::string processed(ModuleInstance& instance, const ProcessCall& call) override;
    int64_t outputsCompared() const override { return compared; }

private:
    // Found by name at each open.
    enum Pin { Input, StepSize, Output, Enabled, PinCount };
    static constexpr std::array<std::string_view, PinCount> kPinNames = {"Input", "Step size", "Output", "Enabled"};
    std::array<int32_t, PinCount> pins{};
    bool hostCallback = true;
    float outputBefore = 0.0f;
    int32_t sleepsBefore = 0;
    int64_t compared = 0;
};
