#include "module_instance.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Instances by the record their module passes back, so that the callback can tell
// its own instances from a record it never handed out.
std::mutex registryMutex;
std::vector<std::pair<const void*, ModuleInstance*>> registry;
std::vector<HostRequestRecord> foreignLog;
BoundaryObserver* currentObserver = nullptr;

constexpr int32_t kMaxDescriptions = 4096; // a module that never answers 0 stops here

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
    if (ModuleInstance* instance = lookup(record)) return instance->answer(request);
    std::lock_guard<std::mutex> lock(registryMutex);
    foreignLog.push_back(request);
    return 0;
}

} // namespace

void setBoundaryObserver(BoundaryObserver* observer) { currentObserver = observer; }
BoundaryObserver* boundaryObserver() { return currentObserver; }

std::vector<HostRequestRecord> foreignRequests() {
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
    return "unknown";
}

std::unique_ptr<ModuleInstance> ModuleInstance::make(const ModuleLibrary& library, std::string& error,
                                                     HostOptions options, int32_t index, int32_t kind) {
    std::unique_ptr<ModuleInstance> instance(new ModuleInstance());
    instance->options = options;
    instance->blockSize = 1024;
    ModuleRecord* record =
        library.makeModule(index, kind, options.nullCallback ? nullptr : &recordingCallback, instance.get());
    if (record == nullptr) {
        error = "'" + library.path() + "' made no module for index " + std::to_string(index) + " and kind " +
                std::to_string(kind);
        return nullptr;
    }
    instance->moduleRecord = record;
    enroll(record, instance.get());
    instance->learnPins();
    return instance;
}

ModuleInstance::~ModuleInstance() { close(); }

intptr_t ModuleInstance::dispatchRaw(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    if (moduleRecord == nullptr) return 0;
    const ObservedCall observed({BoundaryCall::Dispatch, opcode, index, value, moduleRecord, floatValue});
    return moduleRecord->dispatcher(moduleRecord, opcode, index, value, ptr, floatValue);
}

intptr_t ModuleInstance::dispatch(DispatchOpcode opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    return dispatchRaw(static_cast<int32_t>(opcode), index, value, ptr, floatValue);
}

void ModuleInstance::learnPins() {
    descriptions.clear();
    descriptionOfPin.clear();
    for (int32_t i = 0; i < kMaxDescriptions; ++i) {
        PinDescription description;
        fillWithSentinel(description.props);
        if (dispatch(DispatchOpcode::GetPinProperties, i, 0, &description.props) == 0) break;
        description.descriptionIndex = i;
        if (!skipsModulePin(description.flags())) {
            description.hostPin = static_cast<int32_t>(descriptionOfPin.size());
            descriptionOfPin.push_back(static_cast<int32_t>(descriptions.size()));
        }
        descriptions.push_back(description);
    }
    bindBuffers();
}

int32_t ModuleInstance::hostPinCount() const {
    return options.pinCountAnswer.value_or(static_cast<int32_t>(descriptionOfPin.size()));
}

const PinDescription* ModuleInstance::pin(int32_t hostPin) const {
    if (hostPin < 0 || hostPin >= static_cast<int32_t>(descriptionOfPin.size())) return nullptr;
    return &descriptions[descriptionOfPin[hostPin]];
}

void* ModuleInstance::member(int32_t hostPin) const {
    const PinDescription* description = pin(hostPin);
    return description != nullptr && description->hasVariable() ? description->props.variable : nullptr;
}

void ModuleInstance::bindBuffers() {
    const size_t capacity = static_cast<size_t>(std::max(options.bufferCapacity, blockSize));
    const size_t count = static_cast<size_t>(std::max(hostPinCount(), static_cast<int32_t>(descriptionOfPin.size())));
    if (buffers.size() != count) buffers.resize(count);
    for (auto& samples : buffers) {
        if (samples.size() < capacity) samples.resize(capacity, 0.0f);
    }
    for (int32_t p = 0; p < static_cast<int32_t>(descriptionOfPin.size()); ++p) {
        if (pin(p)->dataType() == PinDataType::SampleBuffer && member(p) != nullptr) {
            *static_cast<float**>(member(p)) = buffers[p].data();
        }
    }
}

float* ModuleInstance::buffer(int32_t hostPin) {
    if (hostPin < 0 || hostPin >= static_cast<int32_t>(buffers.size())) return nullptr;
    return buffers[hostPin].data();
}

void ModuleInstance::setSampleRate(float rate) { dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, rate); }

void ModuleInstance::setBlockSize(int32_t size) {
    dispatch(DispatchOpcode::SetBlockSize, 0, size);
    blockSize = size;
    bindBuffers();
}

void ModuleInstance::open() {
    bindBuffers();
    dispatch(DispatchOpcode::Open);
}

intptr_t ModuleInstance::close() {
    if (moduleRecord == nullptr) return 0;
    ModuleRecord* record = std::exchange(moduleRecord, nullptr);
    intptr_t answer = 0;
    {
        const ObservedCall observed({BoundaryCall::Dispatch, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, record});
        answer = record->dispatcher(record, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    }
    withdraw(record, this);
    return answer;
}

void ModuleInstance::setFloat(int32_t hostPin, float value) {
    if (void* target = member(hostPin)) std::memcpy(target, &value, sizeof value);
}

void ModuleInstance::setInt(int32_t hostPin, int32_t value) {
    if (void* target = member(hostPin)) std::memcpy(target, &value, sizeof value);
}

void ModuleInstance::setList(int32_t hostPin, int16_t item) {
    if (void* target = member(hostPin)) std::memcpy(target, &item, sizeof item);
}

float ModuleInstance::getFloat(int32_t hostPin) const {
    float value = 0.0f;
    if (const void* source = member(hostPin)) std::memcpy(&value, source, sizeof value);
    return value;
}

int16_t ModuleInstance::getList(int32_t hostPin) const {
    int16_t item = 0;
    if (const void* source = member(hostPin)) std::memcpy(&item, source, sizeof item);
    return item;
}

void ModuleInstance::sendEvent(ModuleEvent event) {
    if (moduleRecord == nullptr) return;
    sleeping = false;
    const int32_t pinIndex = static_cast<int32_t>(reinterpret_cast<intptr_t>(event.ptrParam));
    const ObservedCall observed({BoundaryCall::Event, event.eventType, event.intParam1, pinIndex, moduleRecord});
    moduleRecord->event(moduleRecord->object, &event);
}

void ModuleInstance::sendPinStatus(int32_t hostPin, PinState state) {
    sendEvent(ModuleEvent{clock, static_cast<int32_t>(ModuleEventType::PinStatus), static_cast<int32_t>(state), 0,
                          reinterpret_cast<void*>(static_cast<intptr_t>(hostPin)), 0});
}

int32_t ModuleInstance::reportedState(int32_t hostPin) const {
    return hostPin >= 0 && hostPin < static_cast<int32_t>(reported.size()) ? reported[hostPin] : -1;
}

bool ModuleInstance::process(int32_t bufferOffset, int32_t sampleFrames) {
    const bool fits = moduleRecord != nullptr && bufferOffset >= 0 && sampleFrames >= 0 &&
                      static_cast<int64_t>(bufferOffset) + sampleFrames <=
                          static_cast<int64_t>(std::max(options.bufferCapacity, blockSize));
    const bool call = fits && (!sleeping || options.callWhileAsleep);
    if (call) {
        bufferStartClock = static_cast<int32_t>(static_cast<uint32_t>(clock) - static_cast<uint32_t>(bufferOffset));
        const ObservedCall observed({BoundaryCall::Process, bufferOffset, sampleFrames, 0, moduleRecord});
        moduleRecord->process(moduleRecord->object, bufferOffset, sampleFrames);
    }
    clock = static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(std::max(sampleFrames, 0)));
    return call;
}

int32_t ModuleInstance::count(HostRequest request) const {
    return static_cast<int32_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.is(request); }));
}

intptr_t ModuleInstance::answer(const HostRequestRecord& request) {
    log.push_back(request);
    if (options.answerOverride) {
        if (const std::optional<intptr_t> answer = options.answerOverride(request)) return *answer;
    }
    switch (static_cast<HostRequest>(request.opcode)) {
    case HostRequest::TransmitPinStatus:
        if (request.index >= 0 && request.index < kMaxDescriptions) {
            if (reported.size() <= static_cast<size_t>(request.index)) reported.resize(request.index + 1, -1);
            reported[request.index] = request.value;
        }
        return 0;
    case HostRequest::GetSampleClock: return clock;
    case HostRequest::GetPinBuffer: return reinterpret_cast<intptr_t>(buffer(request.index));
    case HostRequest::GetPinBufferStartClock: return bufferStartClock;
    case HostRequest::Sleep: sleeping = true; return 0;
    case HostRequest::GetPinCount: return hostPinCount();
    case HostRequest::AddEvent:
        if (request.ptr != 0) queuedEvents.push_back(*reinterpret_cast<const ModuleEvent*>(request.ptr));
        return 0;
    default: return 0;
    }
}
