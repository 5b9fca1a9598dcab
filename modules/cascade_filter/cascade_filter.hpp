// SPDX-License-Identifier: MIT
// "RZ_Korvane2": one to eight identical biquad stages in series, five responses,
// asleep while its input is silent or not streaming.
#pragma once

#include "cascade_state.hpp"
#include "korvane_pins.hpp"
#include "module/module_base.hpp"

class CascadeFilter : public NQModule_base {
public:
    CascadeFilter(HostCallback callback, void* hostData) noexcept;
    ~CascadeFilter() override;
    void onPinStateChange(NQPin& pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* props) override;

    using Pin = korvane::Pin;

private:
    void processFilter(int32_t bufferOffset, int32_t sampleFrames);
    void processWaiting(int32_t bufferOffset, int32_t sampleFrames);
    void processTail(int32_t bufferOffset, int32_t sampleFrames);

    // Reports a state of the output pin at the host's current clock, if the host gave that pin.
    void reportOutputState(PinState outputState);

    // The host writes the addresses of its sample buffers through the pin bindings.
    float* inputPin = nullptr;
    float* cutoffPin = nullptr;
    float* resonancePin = nullptr;
    float* outputPin = nullptr;
    CascadeState state;
};
