// SPDX-License-Identifier: MIT
#include "module/pin.hpp"

#include "module/module_base.hpp"

// Binds a pin to its module and variable, then passes status changes inward to the module and
// sends statuses, notices and queries outward through callHost under this pin's index. init has to
// run before the outward calls, which use module without a null test; deliverStatus also works on
// an unbound pin, where it only updates the state.
void NQPin::init(NQModule_base* owner, int32_t pinIndex, int32_t pinDataType, void* member) {
    module = owner;
    index = pinIndex;
    dataType = pinDataType;
    variable = member;
    state = static_cast<int32_t>(PinState::Stopped);
    storage = {};
    if (member != nullptr) return;

    switch (static_cast<PinDataType>(pinDataType)) {
    case PinDataType::List:
    case PinDataType::Byte:
    case PinDataType::Float:
    case PinDataType::Int:
        variable = &storage;
        break;
    case PinDataType::SampleBuffer:
        // callHost answers 0 without a host callback; the stored buffer address is then null,
        // while variable itself still points at the storage.
        storage.asBuffer = reinterpret_cast<float*>(module->callHost(HostRequest::GetPinBuffer, index));
        variable = &storage.asBuffer;
        break;
    }
}

void NQPin::deliverStatus(int32_t newState) {
    state = newState;
    if (module != nullptr) module->onPinStateChange(*this);
    if (newState == static_cast<int32_t>(PinState::Once)) state = static_cast<int32_t>(PinState::Stopped);
}

intptr_t NQPin::transmitStatus(int32_t sampleClock, int32_t newState) {
    return module->callHost(HostRequest::TransmitPinStatus, index, newState,
                            reinterpret_cast<void*>(static_cast<intptr_t>(sampleClock)));
}

intptr_t NQPin::transmitNotice(int32_t sampleClock, int32_t value) {
    return module->callHost(HostRequest::TransmitPinNotice, index, value,
                            reinterpret_cast<void*>(static_cast<intptr_t>(sampleClock)));
}

bool NQPin::queryHost() { return module->callHost(HostRequest::QueryPin, index) != 0; }

float NQPin::valueAtSampleClock() {
    const int32_t startClock = static_cast<int32_t>(module->callHost(HostRequest::GetPinBufferStartClock, index));
    const int32_t clock = module->getSampleClock();
    const float* buffer = *static_cast<float* const*>(variable);
    // With a buffer that starts at clock 1000, clock 1010 reads buffer[10].
    return buffer[clock - startClock];
}
