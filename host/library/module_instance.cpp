// SPDX-License-Identifier: MIT
#include "module_instance.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Instances by the record their module passes back, so that the callback can tell
// its own instances from a record it never handed out.
std::mutex registryMutex;
// Does not own the instances; each entry lasts from enroll to withdraw, under registryMutex.
std::vector<std::pair<const void*, ModuleInstance*>> registry;
// Requests whose record matched no entry, also under registryMutex; they accumulate for the life
// of the process.
std::vector<HostRequestRecord> foreignLog;

// A closed instance's record address can come back for an instance made on another
// thread before the closing one has withdrawn it: the newest entry answers, and each
// instance withdraws only its own.
ModuleInstance* lookup(const void* record) {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto entry = registry.rbegin(); entry != registry.rend(); ++entry) {
        if (entry->first == record) return entry->second;
    }
    return nullptr;
}

void enroll(const void* record, ModuleInstance* instance) {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry.emplace_back(record, instance);
}

void withdraw(const void* record, const ModuleInstance* instance) {
    std::lock_guard<std::mutex> lock(registryMutex);
    std::erase_if(registry, [&](const auto& entry) { return entry.first == record && entry.second == instance; });
}

intptr_t NQ_CALL recordingCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float floatValue) {
    const ObservedCall observed({BoundaryCall::HostRequest, opcode, index, value, record, floatValue});
    const HostRequestRecord request{record, opcode, index, value, reinterpret_cast<intptr_t>(ptr), floatValue};
    // lookup has released the mutex by the time answer runs, so an answerOverride can make or
    // close other instances without deadlocking on it.
    if (ModuleInstance* instance = lookup(record)) return instance->answer(request);
    std::lock_guard<std::mutex> lock(registryMutex);
    foreignLog.push_back(request);
    return 0;
}

} // namespace

std::vector<HostRequestRecord> foreignRequests() {
    // The lock covers the copy, so the caller gets a snapshot that later requests do not touch.
    std::lock_guard<std::mutex> lock(registryMutex);
    return foreignLog;
}

const char* dataTypeName(int32_t dataType) {
    switch (static_cast<PinDataType>(dataType)) {
    case PinDataType::List: return "List";
    case PinDataType::Byte: return "Byte";
    case PinDataType::SampleBuffer: return "SampleBuffer";
    case PinDataType::Float: return "Float";
    case PinDataType::Int: return "Int";
    }
    // Reached by values outside the enumeration, since the switch has no default.
    return "unknown";
}

std::unique_ptr<ModuleInstance> ModuleInstance::make(const ModuleLibrary& library, std::string& error,
                                                     HostOptions options, int32_t index, int32_t kind) {
    std::unique_ptr<ModuleInstance> instance(new ModuleInstance());
    instance->options = options;
    // The settings come before learnPins, whose bindBuffers sizes the buffers from them.
    instance->setBufferCapacity(options.bufferCapacity);
    instance->setPinCountAnswer(options.pinCountAnswer);
    instance->setCallWhileAsleep(options.callWhileAsleep);
    if (!instance->makeModule(library, options.nullCallback ? nullptr : &recordingCallback, instance.get(), index,
                              kind)) {
        error = "'" + library.path() + "' made no module for index " + std::to_string(index) + " and kind " +
                std::to_string(kind);
        // The instance is destroyed here; its close finds no record, so nothing is dispatched or
        // withdrawn.
        return nullptr;
    }
    // Must precede learnPins, so that requests made while pins are described reach this instance.
    // Those sent during makeModule find no entry and go to foreignLog, answered 0.
    enroll(instance->record(), instance.get());
    instance->learnPins();
    return instance;
}

ModuleInstance::~ModuleInstance() { close(); }

intptr_t ModuleInstance::close() {
    // Kept because InstanceCore::close clears record(). Withdrawing comes after it, so requests
    // the module makes during Close still reach answer(). A second close returns 0 and withdraws
    // nothing.
    ModuleRecord* const closing = record();
    const intptr_t answer = InstanceCore::close();
    if (closing != nullptr) withdraw(closing, this);
    return answer;
}

// Counts from the log, so requests settled by an override are included.
int32_t ModuleInstance::count(HostRequest request) const {
    return static_cast<int32_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.is(request); }));
}

intptr_t ModuleInstance::answer(const HostRequestRecord& request) {
    log.push_back(request);
    if (options.answerOverride) {
        // An empty optional falls through to the usual answer. A value ends here, so an overridden
        // AddEvent is logged but not queued, and an overridden Sleep does not put the instance to
        // sleep.
        if (const std::optional<intptr_t> answer = options.answerOverride(request)) return *answer;
    }
    if (request.is(HostRequest::AddEvent)) {
        // Copied, because the pointer belongs to the module and need not outlive the request.
        if (request.ptr != 0) queuedEvents.push_back(*reinterpret_cast<const ModuleEvent*>(request.ptr));
        return 0;
    }
    return respond(request.opcode, request.index, request.value, request.ptr);
}
