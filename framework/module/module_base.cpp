// SPDX-License-Identifier: MIT
#include "module/module_base.hpp"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Connects the host's C entries to a module object's virtual methods and keeps the object's pins
// and current process function. Host calls arrive through the record, whose object field leads
// back to the instance, and are sorted by opcode or event type; requests go out through callHost
// with that same record. Open builds the pin array that later status events index into, and Close
// ends the instance. The process function is held twice, as a full descriptor and as the record's
// entry, and the two must change together. The info record below is shared by all instances.
ProcessFunctionInfo sharedProcessFunctionInfo = {1, sizeof(ProcessFunctionDescriptor), nullptr, 0};

intptr_t NQ_CALL dispatcherEntry(ModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float floatValue) noexcept {
    if (record == nullptr) return 0;
    return static_cast<NQModule_base*>(record->object)->dispatch(opcode, index, value, ptr, floatValue);
}

void NQ_CALL eventEntry(void* object, ModuleEvent* event) noexcept {
    if (object == nullptr || event == nullptr) return;
    static_cast<NQModule_base*>(object)->handleEvent(event);
}

// Two descriptors with a null entry are equal whatever their adjustment words hold; otherwise all
// four fields must match.
bool sameFunction(const ProcessFunctionDescriptor& a, const ProcessFunctionDescriptor& b) {
    if (a.entry != b.entry) return false;
    return a.entry == nullptr || (a.objectOffset == b.objectOffset && a.virtualBaseOffset == b.virtualBaseOffset &&
                                  a.virtualTableIndex == b.virtualTableIndex);
}

} // namespace

NQModule_base::NQModule_base(HostCallback callback, void* hostData) noexcept
    : hostCallback(callback), processFunction(processFunctionOf<&NQModule_base::processNothing>()) {
    std::memset(&record, 0, sizeof record);
    record.magic = NQ_MODULE_RECORD_MAGIC;
    record.version = 1;
    record.hostData = hostData;
    // Both entry functions cast this void* straight back to NQModule_base, so it must be the base
    // pointer; a derived address could differ under multiple inheritance.
    record.object = this;
    record.dispatcher = &dispatcherEntry;
    record.process = processFunction.entry;
    record.event = &eventEntry;
}

NQModule_base::~NQModule_base() { releasePins(); }

void NQModule_base::releasePins() {
    delete[] pins;
    pins = nullptr;
    pinCount = 0;
}

void NQModule_base::onPinStateChange(NQPin&) {}

void NQModule_base::handleEvent(ModuleEvent* event) {
    switch (static_cast<ModuleEventType>(event->eventType)) {
    case ModuleEventType::PinStatus:
        // The host is outside the system: a pin index it never gave us is ignored.
        if (const intptr_t index = reinterpret_cast<intptr_t>(event->ptrParam); index >= 0 && index < pinCount) {
            pins[index].deliverStatus(event->intParam1);
        }
        break;
    case ModuleEventType::DataMessage:
        // The mask drops the upper half of the word: 0x12345 arrives as 0x2345.
        onDataMessage(event->timeStamp, event->intParam1, static_cast<uint16_t>(event->intParam2 & 0xFFFF));
        break;
    case ModuleEventType::DelayedCall:
        // The pointer is a plain function taking the object, as queued by addDelayedCall, and it
        // receives this as its argument.
        if (event->ptrParam != nullptr) reinterpret_cast<DelayedCallEntry>(event->ptrParam)(this);
        break;
    }
}

intptr_t NQModule_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
        open();
        return 0;
    case DispatchOpcode::Close:
        close();
        // Deletion goes through the virtual destructor, which also frees the pins. The record is a
        // member, so it disappears here too, and only a constant can be returned.
        delete this;
        return 1;
    case DispatchOpcode::SetSampleRate:
        setSampleRate(floatValue);
        return 0;
    case DispatchOpcode::SetBlockSize:
        setBlockSize(value);
        return 0;
    case DispatchOpcode::GetPinProperties:
        if (ptr == nullptr) return 0;
        return getPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case DispatchOpcode::HostNotice:
        onHostNotice();
        if (index > 0) onHostNoticeValue(index);
        return 0;
    case DispatchOpcode::HostMessage:
        onHostMessage(value, index, ptr);
        return 0;
    case DispatchOpcode::GetProcessFunctionInfo:
        // The descriptor pointer refers to the live member, so a later setProcessFunction shows
        // through it, and it must not be used once the instance is closed.
        sharedProcessFunctionInfo = {1, sizeof(ProcessFunctionDescriptor), &processFunction, 0};
        return reinterpret_cast<intptr_t>(&sharedProcessFunctionInfo);
    }
    return 0;
}

void NQModule_base::open() {
    // Frees the pins of an earlier Open, so a repeated one doesn't leak them.
    releasePins();
    int32_t count = static_cast<int32_t>(callHost(HostRequest::GetPinCount));
    // An array of more than PTRDIFF_MAX bytes makes new[] throw even in its nothrow form;
    // one element is left spare for the array's count cookie.
    constexpr uintmax_t kMaxPins = PTRDIFF_MAX / sizeof(NQPin) - 1;
    if (count > 0 && static_cast<uintmax_t>(count) <= kMaxPins) {
        pins = new (std::nothrow) NQPin[count];
        if (pins == nullptr) count = 0;
    } else {
        count = 0;
    }
    pinCount = count;

    // The two counters part when a description makes no module pin: if the middle one of three is
    // skipped, descriptions 0 and 2 become pins 0 and 1. If nothing is described at index 0, the
    // lookup after the loop uses -1, so a getPinProperties override must reject negative indexes.
    int32_t description = 0;
    int32_t pin = 0;
    PinProperties props;
    if (getPinPropertiesCleared(0, &props)) {
        for (;;) {
            // Checked before init so that surplus descriptions can't write past the array.
            // description then still names an unused entry, which makes description - 1 the last
            // one handled.
            if (pin == count) break;
            if (!skipsModulePin(props.flags)) {
                pins[pin].init(this, pin, props.dataType, props.variable);
                ++pin;
            }
            ++description;
            if (!getPinPropertiesCleared(description, &props)) break;
        }
    }

    // The last description examined decides whether the remaining host pins copy it.
    if (getPinPropertiesCleared(description - 1, &props) && !skipsModulePin(props.flags) &&
        (props.flags & kPinFlagAutoDuplicate) != 0) {
        // With three pin-making descriptions, the last one auto-duplicating, and five host pins,
        // pins 3 and 4 take their data type from description 2. They get a null variable, since
        // the module member already belongs to pin 2.
        for (; pin < count; ++pin) pins[pin].init(this, pin, props.dataType, nullptr);
    }
}

void NQModule_base::close() {}
void NQModule_base::spareHook(int32_t, int32_t) {}
void NQModule_base::setSampleRate(float rate) { sampleRate = rate; }
void NQModule_base::setBlockSize(int32_t size) { blockSize = size; }
float NQModule_base::getSampleRate() { return sampleRate; }
int32_t NQModule_base::getBlockSize() { return blockSize; }
bool NQModule_base::getPinProperties(int32_t, PinProperties*) { return false; }
bool NQModule_base::spareQueryA(int32_t) { return false; }
bool NQModule_base::spareQueryB(int32_t) { return false; }
void NQModule_base::onHostNotice() {}
void NQModule_base::onHostNoticeValue(int32_t) {}
void NQModule_base::onDataMessage(int32_t, int32_t, uint16_t) {}
void NQModule_base::onHostMessage(int32_t, int32_t, void*) {}
void NQModule_base::processNothing(int32_t, int32_t) {}

// Gives null for an index out of range, and for any index before Open, so callers must check. A
// later Open invalidates the pointer.
NQPin* NQModule_base::getPin(int32_t index) {
    return index >= 0 && index < pinCount ? &pins[index] : nullptr;
}

intptr_t NQModule_base::callHost(HostRequest opcode, int32_t index, int32_t value, void* ptr, float floatValue) {
    if (hostCallback == nullptr) return 0;
    return hostCallback(&record, static_cast<int32_t>(opcode), index, value, ptr, floatValue);
}

int32_t NQModule_base::getSampleClock() { return static_cast<int32_t>(callHost(HostRequest::GetSampleClock)); }

intptr_t NQModule_base::addEvent(int32_t timeStamp, int32_t eventType, int32_t intParam1, int32_t intParam2,
                                 void* ptrParam) {
    ModuleEvent event = {timeStamp, eventType, intParam1, intParam2, ptrParam, 0};
    return callHost(HostRequest::AddEvent, 0, 0, &event);
}

intptr_t NQModule_base::addDelayedCall(int32_t timeStamp, DelayedCallEntry operation) {
    return addEvent(timeStamp, static_cast<int32_t>(ModuleEventType::DelayedCall), 0, 0,
                    reinterpret_cast<void*>(operation));
}

// Setting the current function again returns early and sends the host nothing. Otherwise both
// copies are updated before the request, because the host re-reads record.process in response to
// it.
void NQModule_base::setProcessFunction(const ProcessFunctionDescriptor& function) {
    if (sameFunction(function, processFunction)) return;
    processFunction = function;
    record.process = function.entry;
    callHost(HostRequest::ProcessFunctionChanged);
}

// Modules write only the fields they use, so without clearing, an auto-duplicate flag or variable
// from the previous description would carry over into this one. The host's own GetPinProperties
// call skips this step.
bool NQModule_base::getPinPropertiesCleared(int32_t index, PinProperties* props) {
    std::memset(props, 0, sizeof *props);
    return getPinProperties(index, props);
}
