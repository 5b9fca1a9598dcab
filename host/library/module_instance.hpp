// SPDX-License-Identifier: MIT
// One module instance driven the way the host program drives it: the host owns
// the sample buffers and values, answers every request, records each in order,
// keeps the sample clock and follows ModuleRecord.process.
#pragma once

#include "host_request.hpp"
#include "instance_core.hpp"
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

// The recording host: the shared instance core, with every request logged in order
// and the options that tests and tools use to answer differently.
class ModuleInstance : public InstanceCore {
public:
    // Makes an instance (makeModule with index and kind) and learns its pins.
    static std::unique_ptr<ModuleInstance> make(const ModuleLibrary& library, std::string& error,
                                                HostOptions options = {}, int32_t index = 0, int32_t kind = 1);
    ~ModuleInstance(); // closes the instance unless it was closed
    ModuleInstance(const ModuleInstance&) = delete;
    ModuleInstance& operator=(const ModuleInstance&) = delete;

    intptr_t close(); // the dispatcher's answer to Close, 0 when already closed

    const std::vector<HostRequestRecord>& requests() const { return log; }
    void clearRequests() { log.clear(); }
    int32_t count(HostRequest request) const;
    const std::vector<ModuleEvent>& addedEvents() const { return queuedEvents; }

    // Answers a request from this instance's module (the host callback lands here).
    intptr_t answer(const HostRequestRecord& request);

private:
    ModuleInstance() = default;

    HostOptions options;
    std::vector<HostRequestRecord> log;
    std::vector<ModuleEvent> queuedEvents;
};

// Requests that came with a record no live instance of this host owns.
std::vector<HostRequestRecord> foreignRequests();
