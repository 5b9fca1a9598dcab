// SPDX-License-Identifier: MIT
// The part of hosting one module instance that every host of this interface shares:
// making the instance and learning its pins, owning the pin buffers and values,
// answering the module's requests, following ModuleRecord.process, honouring sleep
// and delivering pin-status events. Everything but making the instance, learning the
// pins and sizing the buffers is free of allocation, locks and system calls, so a
// plugin adapter can run it on a real-time thread.
#pragma once

#include "module_library.hpp"
#include "pin_description.hpp"

#include "abi/module_event.h"

#include <cstdint>
#include <optional>
#include <vector>

class InstanceCore {
public:
    InstanceCore();
    InstanceCore(const InstanceCore&) = delete;
    InstanceCore& operator=(const InstanceCore&) = delete;

    // The callback for hosts that keep no registry of their own: it finds the core
    // through the record's hostData, which must be the core that made the instance.
    static intptr_t NQ_CALL answerThroughHostData(void* record, int32_t opcode, int32_t index, int32_t value,
                                                   void* ptr, float floatValue);

    // makeModule with index and kind; false when the library made nothing.
    bool makeModule(const ModuleLibrary& library, HostCallback callback, void* hostData, int32_t index = 0,
                    int32_t kind = 1);
    // Asks for the pin descriptions until the module answers 0, and binds the buffers.
    void learnPins();

    ModuleRecord* record() const { return moduleRecord; }
    intptr_t dispatchRaw(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue);
    intptr_t dispatch(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);

    void setSampleRate(float rate);
    void setBlockSize(int32_t size); // also sizes the buffers to at least the block size
    int32_t blockSize() const { return moduleBlockSize; }
    void open();
    intptr_t close(); // the dispatcher's answer to Close, 0 when already closed
    bool closed() const { return moduleRecord == nullptr; }

    // Samples per host buffer (at least the block size) and the pin count answered.
    void setBufferCapacity(int32_t samples);
    void setPinCountAnswer(std::optional<int32_t> count);
    // Keep calling process after a Sleep request.
    void setCallWhileAsleep(bool call) { callWhileAsleep = call; }
    // Load the module's defined floating-point state around every call into it, and
    // give the caller's back afterwards.
    void setDefinedFpState(bool defined) { definedFpState = defined; }

    const std::vector<PinDescription>& pins() const { return descriptions; }
    const PinDescription* pin(int32_t hostPin) const;
    int32_t hostPinCount() const;

    // Host-owned values and buffers, written through the pin's module member.
    float* buffer(int32_t hostPin);
    int32_t bufferCapacity() const;
    void setFloat(int32_t hostPin, float value);
    void setInt(int32_t hostPin, int32_t value);
    void setList(int32_t hostPin, int16_t item);
    float getFloat(int32_t hostPin) const;
    int16_t getList(int32_t hostPin) const;
    // The module member a value pin is written through (null for none), valid until
    // the instance closes, for hosts that write a pin without looking it up each time.
    void* member(int32_t hostPin) const;

    // Pin-status event at the current clock; an event wakes a sleeping instance.
    void sendPinStatus(int32_t hostPin, PinState state);
    void sendEvent(ModuleEvent event);
    int32_t reportedState(int32_t hostPin) const; // last TransmitPinStatus for the pin, -1 if none

    // Calls the current process function unless asleep; false if it was not called
    // (asleep, or the range does not fit the buffers). The clock advances either way.
    bool process(int32_t bufferOffset, int32_t sampleFrames);
    bool asleep() const { return sleeping; }
    int32_t sampleClock() const { return clock; }
    void setSampleClock(int32_t value) { clock = value; }

    // The answer every host gives; AddEvent is answered 0 and not kept here.
    intptr_t respond(int32_t opcode, int32_t index, int32_t value, intptr_t ptr);

private:
    void bindBuffers();

    ModuleRecord* moduleRecord = nullptr;
    std::vector<PinDescription> descriptions;
    std::vector<int32_t> descriptionOfPin; // host pin -> index into descriptions
    std::vector<std::vector<float>> buffers;
    std::vector<int32_t> reported;
    std::optional<int32_t> pinCountAnswer;
    int32_t capacity = 8192;
    int32_t moduleBlockSize = 1024;
    int32_t clock = 0;
    int32_t bufferStartClock = 0;
    bool sleeping = false;
    bool callWhileAsleep = false;
    bool definedFpState = false;
};
