// SPDX-License-Identifier: MIT
#include "instance_core.hpp"

#include "fp_environment.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Drives one module instance through its record: calls go in through the dispatcher, event and
// process pointers, and the module's requests come back through respond(). makeModule comes first,
// then learnPins, which numbers the host pins and writes buffer pointers into the module's
// members; later size changes bind them again. The sample clock and the sleep flag are shared by
// process, sendEvent and respond, so a request made inside a call changes what the next call does.
constexpr int32_t kMaxDescriptions = 4096; // a module that never answers 0 stops here

} // namespace

// Sized once here, so that recording a TransmitPinStatus never allocates; -1 marks a pin with no
// report yet.
InstanceCore::InstanceCore() : reported(kMaxDescriptions, -1) {}

intptr_t NQ_CALL InstanceCore::answerThroughHostData(void* record, int32_t opcode, int32_t index, int32_t value,
                                                     void* ptr, float floatValue) {
    const ObservedCall observed({BoundaryCall::HostRequest, opcode, index, value, record, floatValue});
    if (record == nullptr) return 0;
    // The cast from void* is unchecked, so hostData must hold the address of the InstanceCore
    // itself.
    auto* core = static_cast<InstanceCore*>(static_cast<ModuleRecord*>(record)->hostData);
    return core != nullptr ? core->respond(opcode, index, value, reinterpret_cast<intptr_t>(ptr)) : 0;
}

bool InstanceCore::makeModule(const ModuleLibrary& library, HostCallback callback, void* hostData, int32_t index,
                              int32_t kind) {
    {
        const ModuleFpScope fp(definedFpState);
        // The member is assigned only when the library returns, so requests sent while the module
        // is being made are answered with record() still null.
        moduleRecord = library.makeModule(index, kind, callback, hostData);
    }
    return moduleRecord != nullptr;
}

intptr_t InstanceCore::dispatchRaw(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    if (moduleRecord == nullptr) return 0;
    const ModuleFpScope fp(definedFpState);
    // Declared after the scope and so destroyed before it: the observer's enter and leave both run
    // in the floating-point state the module gets.
    const ObservedCall observed({BoundaryCall::Dispatch, opcode, index, value, moduleRecord, floatValue});
    return moduleRecord->dispatcher(moduleRecord, opcode, index, value, ptr, floatValue);
}

intptr_t InstanceCore::dispatch(DispatchOpcode opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    return dispatchRaw(static_cast<int32_t>(opcode), index, value, ptr, floatValue);
}

void InstanceCore::learnPins() {
    descriptions.clear();
    descriptionOfPin.clear();
    for (int32_t i = 0; i < kMaxDescriptions; ++i) {
        PinDescription description;
        fillWithSentinel(description.props);
        if (dispatch(DispatchOpcode::GetPinProperties, i, 0, &description.props) == 0) break;
        description.descriptionIndex = i;
        // A skipped pin keeps its description but takes no host pin. With descriptions 0, 1 and 2
        // and 1 skipped, descriptionOfPin is {0, 2}, so description 2 is host pin 1.
        if (!skipsModulePin(description.flags())) {
            description.hostPin = static_cast<int32_t>(descriptionOfPin.size());
            descriptionOfPin.push_back(static_cast<int32_t>(descriptions.size()));
        }
        descriptions.push_back(description);
    }
    bindBuffers();
}

int32_t InstanceCore::hostPinCount() const {
    return pinCountAnswer.value_or(static_cast<int32_t>(descriptionOfPin.size()));
}

// Changes only the count told to the module and the number of buffers; pin() still accepts just
// the learned pins.
void InstanceCore::setPinCountAnswer(std::optional<int32_t> count) {
    pinCountAnswer = count;
    bindBuffers();
}

void InstanceCore::setBufferCapacity(int32_t samples) {
    capacity = samples;
    bindBuffers();
}

int32_t InstanceCore::bufferCapacity() const { return std::max(capacity, moduleBlockSize); }

// The pointer goes into descriptions, so it is valid only until learnPins runs again.
const PinDescription* InstanceCore::pin(int32_t hostPin) const {
    if (hostPin < 0 || hostPin >= static_cast<int32_t>(descriptionOfPin.size())) return nullptr;
    return &descriptions[descriptionOfPin[hostPin]];
}

void* InstanceCore::member(int32_t hostPin) const {
    const PinDescription* description = pin(hostPin);
    return description != nullptr && description->hasVariable() ? description->props.variable : nullptr;
}

void InstanceCore::bindBuffers() {
    const auto samples = static_cast<size_t>(bufferCapacity());
    // Covers both counts: 6 learned pins with an answer of 4 get 6 buffers, and with an answer of
    // 10 get 10, so GetPinBuffer has one for each pin the module was told of.
    const size_t count = static_cast<size_t>(std::max(hostPinCount(), static_cast<int32_t>(descriptionOfPin.size())));
    if (buffers.size() != count) buffers.resize(count);
    for (auto& buffer : buffers) {
        // Buffers grow but never shrink. Growing can move the samples, which is why the pointers
        // in the module's members are written again below.
        if (buffer.size() < samples) buffer.resize(samples, 0.0f);
    }
    for (int32_t p = 0; p < static_cast<int32_t>(descriptionOfPin.size()); ++p) {
        if (pin(p)->dataType() == PinDataType::SampleBuffer && member(p) != nullptr) {
            *static_cast<float**>(member(p)) = buffers[p].data();
        }
    }
}

float* InstanceCore::buffer(int32_t hostPin) {
    if (hostPin < 0 || hostPin >= static_cast<int32_t>(buffers.size())) return nullptr;
    return buffers[hostPin].data();
}

void InstanceCore::setSampleRate(float rate) { dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, rate); }

void InstanceCore::setBlockSize(int32_t size) {
    dispatch(DispatchOpcode::SetBlockSize, 0, size);
    // bufferCapacity() reads this, so it must be set before bindBuffers: with a capacity of 8192,
    // a block size of 16384 grows each buffer to 16384 samples.
    moduleBlockSize = size;
    bindBuffers();
}

void InstanceCore::open() {
    // Writes the pointers once more, so that Open finds the host's buffers whatever the module did
    // to its members since the last bind.
    bindBuffers();
    dispatch(DispatchOpcode::Open);
}

intptr_t InstanceCore::close() {
    if (moduleRecord == nullptr) return 0;
    // Cleared before the call, so a close or dispatch that re-enters during Close returns 0
    // instead of reaching the record again.
    ModuleRecord* record = std::exchange(moduleRecord, nullptr);
    const ModuleFpScope fp(definedFpState);
    const ObservedCall observed({BoundaryCall::Dispatch, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, record});
    return record->dispatcher(record, static_cast<int32_t>(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
}

void InstanceCore::setFloat(int32_t hostPin, float value) {
    // A pin without a variable is ignored. The pin's data type is not checked, so the caller must
    // pick the setter whose size matches the member.
    if (void* target = member(hostPin)) std::memcpy(target, &value, sizeof value);
}

void InstanceCore::setInt(int32_t hostPin, int32_t value) {
    if (void* target = member(hostPin)) std::memcpy(target, &value, sizeof value);
}

void InstanceCore::setList(int32_t hostPin, int16_t item) {
    // Writes two bytes only, the width of a list item.
    if (void* target = member(hostPin)) std::memcpy(target, &item, sizeof item);
}

float InstanceCore::getFloat(int32_t hostPin) const {
    float value = 0.0f;
    if (const void* source = member(hostPin)) std::memcpy(&value, source, sizeof value);
    return value;
}

int16_t InstanceCore::getList(int32_t hostPin) const {
    int16_t item = 0;
    if (const void* source = member(hostPin)) std::memcpy(&item, source, sizeof item);
    return item;
}

void InstanceCore::sendEvent(ModuleEvent event) {
    if (moduleRecord == nullptr) return;
    // Cleared before the call, so that a Sleep request made while handling this event still holds
    // afterwards.
    sleeping = false;
    // Carries a pin only for PinStatus, where sendPinStatus packs the host pin into ptrParam.
    const int32_t pinIndex = static_cast<int32_t>(reinterpret_cast<intptr_t>(event.ptrParam));
    const ModuleFpScope fp(definedFpState);
    const ObservedCall observed({BoundaryCall::Event, event.eventType, event.intParam1, pinIndex, moduleRecord});
    moduleRecord->event(moduleRecord->object, &event);
}

void InstanceCore::sendPinStatus(int32_t hostPin, PinState state) {
    sendEvent(ModuleEvent{clock, static_cast<int32_t>(ModuleEventType::PinStatus), static_cast<int32_t>(state), 0,
                          reinterpret_cast<void*>(static_cast<intptr_t>(hostPin)), 0});
}

int32_t InstanceCore::reportedState(int32_t hostPin) const {
    return hostPin >= 0 && hostPin < static_cast<int32_t>(reported.size()) ? reported[hostPin] : -1;
}

bool InstanceCore::process(int32_t bufferOffset, int32_t sampleFrames) {
    const bool fits = moduleRecord != nullptr && bufferOffset >= 0 && sampleFrames >= 0 &&
                      static_cast<int64_t>(bufferOffset) + sampleFrames <= static_cast<int64_t>(bufferCapacity());
    const bool call = fits && (!sleeping || callWhileAsleep);
    if (call) {
        // The clock value of buffer sample 0: at clock 1000 and offset 64 it is 936. Set before
        // the call because the module may ask for it from inside process; unsigned arithmetic lets
        // it wrap.
        bufferStartClock = static_cast<int32_t>(static_cast<uint32_t>(clock) - static_cast<uint32_t>(bufferOffset));
        const ModuleFpScope fp(definedFpState);
        const ObservedCall observed({BoundaryCall::Process, bufferOffset, sampleFrames, 0, moduleRecord});
        moduleRecord->process(moduleRecord->object, bufferOffset, sampleFrames);
    }
    // Advances after the call, so GetSampleClock inside process gives the run's first sample. A
    // negative count leaves the clock still.
    clock = static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(std::max(sampleFrames, 0)));
    return call;
}

intptr_t InstanceCore::respond(int32_t opcode, int32_t index, int32_t value, intptr_t) {
    switch (static_cast<HostRequest>(opcode)) {
    case HostRequest::TransmitPinStatus:
        if (index >= 0 && index < static_cast<int32_t>(reported.size())) reported[index] = value;
        return 0;
    case HostRequest::GetSampleClock: return clock;
    case HostRequest::GetPinBuffer: return reinterpret_cast<intptr_t>(buffer(index));
    case HostRequest::GetPinBufferStartClock: return bufferStartClock;
    // Takes effect at the next process call; the one in progress runs to its end.
    case HostRequest::Sleep: sleeping = true; return 0;
    case HostRequest::GetPinCount: return hostPinCount();
    default: return 0;
    }
}
