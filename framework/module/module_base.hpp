// SPDX-License-Identifier: MIT
// The base class of every module: owns the host record and the pins, turns
// dispatcher commands and events into virtual operations, wraps host requests.
#pragma once

#include "abi/codes.hpp"
#include "abi/module_record.h"
#include "abi/pin_properties.h"
#include "module/pin.hpp"
#include "module/trampolines.hpp"

#include <cstdint>

// Every entry below carries a tag [thread; context]: the thread is always the host's
// calling thread (the framework starts none and takes no lock, and calls into one
// instance never overlap); the context is where the call comes from (open, process,
// event, dispatch, any: see abi/codes.hpp). What runs in process or event is on the
// audio path: no allocation, lock, system call or exception.
class NQModule_base {
public:
    // [host thread; makeModule] Fills the record; asks nothing of the host.
    NQModule_base(HostCallback callback, void* hostData) noexcept;

    // Virtual operations, in the slot order of the host-facing table.

    // [host thread; dispatch: Close, after close] Destroys the pins; the instance frees
    // itself right after.
    virtual ~NQModule_base();
    // [host thread; event] From the pin's deliverStatus on a PinStatus event: pin.state
    // is the new state (Once only during this call). The place to report the outputs'
    // states and to switch process functions.
    virtual void onPinStateChange(NQPin& pin);
    // [host thread; event] The event entry: PinStatus to the pin it names (an index the
    // host never gave is ignored), DataMessage to onDataMessage, DelayedCall to the
    // queued operation; other types are ignored.
    virtual void handleEvent(ModuleEvent* event);
    // [host thread; dispatch] The dispatcher entry: runs one DispatchOpcode and answers
    // as abi/codes.hpp says; no exception leaves it.
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue);
    // [host thread; open] Creates the pins: asks GetPinCount, reads the descriptions from
    // 0 until getPinProperties answers false, and asks GetPinBuffer for member-less
    // sample-buffer pins. An override calls it, and installs its first process
    // function before or after it.
    virtual void open();
    // [host thread; dispatch: Close] Last call before destruction.
    virtual void close();
    // [never called] Keeps its slot in the table.
    virtual void spareHook(int32_t first, int32_t second);
    // [host thread; dispatch: SetSampleRate, as a rule before open] Stores the rate in hertz.
    virtual void setSampleRate(float rate);
    // [host thread; dispatch: SetBlockSize, as a rule before open] Stores the block size.
    virtual void setBlockSize(int32_t size);
    // [host thread; any] 44100.0 until the host sets a rate.
    virtual float getSampleRate();
    // [host thread; any] 1024 until the host sets a block size.
    virtual int32_t getBlockSize();
    // [host thread; any, also before open] Writes the fields it uses of description
    // `index` and answers true; false for an index it does not know, negative ones
    // included (open relies on it to stop). Must not depend on the pins.
    virtual bool getPinProperties(int32_t index, PinProperties* props);
    // [never called] Answer false; they keep their slots in the table.
    virtual bool spareQueryA(int32_t value);
    virtual bool spareQueryB(int32_t value);
    // [host thread; dispatch: HostNotice] Then onHostNoticeValue when its index is above 0.
    virtual void onHostNotice();
    virtual void onHostNoticeValue(int32_t value);
    // [host thread; event: DataMessage] The low 16 bits of intParam2, unsigned.
    virtual void onDataMessage(int32_t timeStamp, int32_t dataWord, uint16_t shortWord);
    // [host thread; dispatch: HostMessage]
    virtual void onHostMessage(int32_t value, int32_t index, void* ptr);

    // [host thread; any] The pin at a host pin index, or null when the host gave no
    // such pin (and before open).
    NQPin* getPin(int32_t index);
    // [host thread; any] The host's pin count taken at open; 0 before it.
    int32_t getPinCount() const { return pinCount; }

    // [host thread; any] 0 without a host callback; otherwise the host's answer.
    intptr_t callHost(HostRequest opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);
    // [host thread; process, event] HostRequest::GetSampleClock.
    int32_t getSampleClock();
    // [host thread; any] Sends the event through AddEvent; the host copies it.
    intptr_t addEvent(int32_t timeStamp, int32_t eventType, int32_t intParam1, int32_t intParam2, void* ptrParam);
    // [host thread; any] Queues a member operation (delayedCallOf) as a DelayedCall event.
    intptr_t addDelayedCall(int32_t timeStamp, DelayedCallEntry operation);

    // [host thread; open, process, event] Installs a process function (processFunctionOf)
    // and sends ProcessFunctionChanged, only when it really changes.
    void setProcessFunction(const ProcessFunctionDescriptor& function);
    // [host thread; any]
    ProcessFunctionDescriptor getProcessFunction() const { return processFunction; }
    // [host thread; any] Zeroes the record, then asks getPinProperties.
    bool getPinPropertiesCleared(int32_t index, PinProperties* props);

    // [host thread; any] The record makeModule hands to the host.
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
