// One module instance driven the way the host program drives it: the host owns
// the sample buffers and values, answers every request, records each in order,
// keeps the sample clock and follows ModuleRecord.process.
#pragma once

#include "host_request.hpp"
#include "module_library.hpp"
#include "pin_description.hpp"

#include "abi/module_event.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct HostOptions {
    std::optional<int32_t> pinCountAnswer; // default: the pins the descriptions make
    bool nullCallback = false;             // make the instance without a host callback
    bool callWhileAsleep = false;          // keep calling process after a Sleep request
    int32_t bufferCapacity = 8192;         // samples per host buffer, at least the block size
    // Consulted first for every request (after it is recorded): a value it returns is
    // the answer, so a host can answer GetPinCount or GetSampleClock differently per call.
    std::function<std::optional<intptr_t>(const HostRequestRecord&)> answerOverride;
};

class ModuleInstance {
public:
    // Makes an instance (makeModule with index and kind) and learns its pins.
    static std::unique_ptr<ModuleInstance> make(const ModuleLibrary& library, std::string& error,
                                                HostOptions options = {}, int32_t index = 0, int32_t kind = 1);
    ~ModuleInstance(); // closes the instance unless it was closed
    ModuleInstance(const ModuleInstance&) = delete;
    ModuleInstance& operator=(const ModuleInstance&) = delete;

    ModuleRecord* record() const { return moduleRecord; }
    intptr_t dispatch(DispatchOpcode opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                      float floatValue = 0.0f);
    intptr_t dispatchRaw(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue);

    void setSampleRate(float rate);
    void setBlockSize(int32_t size);
    void open();
    intptr_t close(); // the dispatcher's answer to Close, 0 when already closed
    bool closed() const { return moduleRecord == nullptr; }

    const std::vector<PinDescription>& pins() const { return descriptions; }
    const PinDescription* pin(int32_t hostPin) const;
    int32_t hostPinCount() const;

    // Host-owned values and buffers, written through the pin's module member.
    float* buffer(int32_t hostPin);
    void setFloat(int32_t hostPin, float value);
    void setInt(int32_t hostPin, int32_t value);
    void setList(int32_t hostPin, int16_t item);
    float getFloat(int32_t hostPin) const;
    int16_t getList(int32_t hostPin) const;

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

    const std::vector<HostRequestRecord>& requests() const { return log; }
    void clearRequests() { log.clear(); }
    int32_t count(HostRequest request) const;
    const std::vector<ModuleEvent>& addedEvents() const { return queuedEvents; }

    // Answers a request from this instance's module (the host callback lands here).
    intptr_t answer(const HostRequestRecord& request);

private:
    ModuleInstance() = default;
    void learnPins();
    void bindBuffers();
    void* member(int32_t hostPin) const;

    ModuleRecord* moduleRecord = nullptr;
    HostOptions options;
    std::vector<PinDescription> descriptions;
    std::vector<int32_t> descriptionOfPin; // host pin -> index into descriptions
    std::vector<std::vector<float>> buffers;
    std::vector<int32_t> reported;
    std::vector<HostRequestRecord> log;
    std::vector<ModuleEvent> queuedEvents;
    int32_t blockSize = 1024;
    int32_t clock = 0;
    int32_t bufferStartClock = 0;
    bool sleeping = false;
};

// Requests that came with a record no live instance of this host owns.
std::vector<HostRequestRecord> foreignRequests();
