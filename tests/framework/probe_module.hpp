// SPDX-License-Identifier: MIT
// A module that answers with the pin descriptions the tests configure and writes
// every virtual operation the framework calls into the shared journal.
#pragma once

#include "module/module_base.hpp"
#include "probe_protocol.hpp"

ProbeState& sharedProbeState();

class ProbeModule : public NQModule_base {
public:
    ProbeModule(HostCallback callback, void* hostData) noexcept;
    ~ProbeModule() override;

    void onPinStateChange(NQPin& pin) override;
    void close() override;
    bool getPinProperties(int32_t index, PinProperties* props) override;
    void onHostNotice() override;
    void onHostNoticeValue(int32_t value) override;
    void onDataMessage(int32_t timeStamp, int32_t dataWord, uint16_t shortWord) override;
    void onHostMessage(int32_t value, int32_t index, void* ptr) override;

    void installProcess(ProbeProcess which);
    void delayedTarget();
    void* memberAddress(int32_t description) { return &members[description]; }

private:
    void note(ProbeEvent event, int32_t a = 0, int32_t b = 0, intptr_t c = 0);
    void processA(int32_t bufferOffset, int32_t sampleFrames);
    void processB(int32_t bufferOffset, int32_t sampleFrames);

    ProcessFunctionDescriptor initialProcess;
    intptr_t members[kProbeMaxDescriptions] = {}; // wide enough for any pin value or buffer address
};
