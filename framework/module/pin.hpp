// SPDX-License-Identifier: MIT
// The module-side object of one host pin.
#pragma once

#include <cstdint>

class NQModule_base;

// Four bytes of value on a 32-bit platform; wide enough for a buffer address on 64-bit.
// The widest member comes first, so that `= {}` clears every byte.
union PinStorage {
    float* asBuffer;
    int32_t asInt;
    float asFloat;
    int16_t asList;
    uint8_t asByte;
};
static_assert(sizeof(PinStorage) == sizeof(float*));

class NQPin {
public:
    virtual ~NQPin() = default;

    // Binds the pin; without a module member it gets its own storage for its data type.
    void init(NQModule_base* owner, int32_t pinIndex, int32_t pinDataType, void* member);

    // Stores the new state, tells the module, and drops a Once back to Stopped.
    void deliverStatus(int32_t newState);

    intptr_t transmitStatus(int32_t sampleClock, int32_t newState);
    intptr_t transmitNotice(int32_t sampleClock, int32_t value);
    bool queryHost();

    // Sample of this SampleBuffer pin at the host's current clock; trusts the host's clocks.
    float valueAtSampleClock();

    // A pin that no description covered is only constructed: no module, no storage.
    void* variable = nullptr;
    NQModule_base* module = nullptr;
    int32_t index = 0;
    int32_t state = 0;
    int32_t dataType = 0;
    PinStorage storage = {};
};
