// SPDX-License-Identifier: MIT
// "wq:Stepgrid": snaps its input to a grid on every pin event and sleeps otherwise.
#pragma once

#include "module/module_base.hpp"

class Module : public NQModule_base {
public:
    Module(HostCallback callback, void* hostData) noexcept;
    ~Module() override;
    void onPinStateChange(NQPin& pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* props) override;

    enum class Pin : int32_t { Input, StepSize, Output, Enabled, Count };

private:
    void processSleep(int32_t bufferOffset, int32_t sampleFrames);

    float inputValue = 0.0f;
    float outputValue = 0.0f;
    float stepSize = 0.0f;
    float enabled = 0.0f;
};
