// The base class of every module: owns the host record and the pins, turns
// dispatcher commands and events into virtual operations, wraps host requests.
#pragma once

#include "abi/codes.hpp"
#include "abi/module_record.h"
#include "abi/pin_properties.h"
#include "module/pin.hpp"
#include "module/trampolines.hpp"

#include <cstdint>

class NQModule_base {
public:
    NQModule_base(HostCallback callback, void* hostData) noexcept;

    // Virtual operations, in the slot order of the host-facing table.
    virtual ~NQModule_base();
    virtual void onPinStateChange(NQPin& pin);
    virtual void handleEvent(ModuleEvent* event);
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue);
    virtual void open();
    virtual void close();
    virtual void spareHook(int32_t first, int32_t second);
    virtual void setSampleRate(float rate);
    virtual void setBlockSize(int32_t size);
    virtual float getSampleRate();
    virtual int32_t getBlockSize();
    virtual bool getPinProperties(int32_t index, PinProperties* props);
    virtual bool spareQueryA(int32_t value);
    virtual bool spareQueryB(int32_t value);
    virtual void onHostNotice();
    virtual void onHostNoticeValue(int32_t value);
    virtual void onDataMessage(int32_t timeStamp, int32_t dataWord, uint16_t shortWord);
    virtual void onHostMessage(int32_t value, int32_t index, void* ptr);

    // The pin at a host pin index, or null when the host gave no such pin.
    NQPin* getPin(int32_t index);
    int32_t getPinCount() const { return pinCount; }

    // 0 without a host callback; otherwise the host's answer.
    intptr_t callHost(HostRequest opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);
    int32_t getSampleClock();
    intptr_t addEvent(int32_t timeStamp, int32_t eventType, int32_t intParam1, int32_t intParam2, void* ptrParam);
    intptr_t addDelayedCall(int32_t timeStamp, DelayedCallEntry operation);

    // Installs a process function; tells the host only when it really changes.
    void setProcessFunction(const ProcessFunctionDescriptor& function);
    ProcessFunctionDescriptor getProcessFunction() const { return processFunction; }
    bool getPinPropertiesCleared(int32_t index, PinProperties* props);

    ModuleRecord* getRecord() { return &record; }

protected:
    HostCallback hostCallback;
    ModuleRecord record;
    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    NQPin* pins = nullptr;
    int32_t pinCount = 0;
    ProcessFunctionDescriptor processFunction;

private:
    void processNothing(int32_t bufferOffset, int32_t sampleFrames);
    void releasePins();
};
