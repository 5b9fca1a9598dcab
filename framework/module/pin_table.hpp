// SPDX-License-Identifier: MIT
// A module's pin descriptions as a static table, written into PinProperties.
#pragma once

#include "abi/codes.hpp"
#include "abi/pin_properties.h"

#include <cstdint>

// A null text or a zero flag word is a field the description does not write: it
// keeps what the caller put there.
struct PinTableEntry {
    int32_t direction; // a kPinDirection value
    PinDataType dataType;
    const char* name;
    const char* defaultValue;
    const char* extraText;
    int32_t flags;
};

inline void describePin(const PinTableEntry& entry, void* variable, PinProperties* props) {
    props->variable = variable;
    props->direction = entry.direction;
    props->dataType = static_cast<int32_t>(entry.dataType);
    props->name = entry.name;
    if (entry.defaultValue != nullptr) props->defaultValue = entry.defaultValue;
    if (entry.extraText != nullptr) props->extraText = entry.extraText;
    if (entry.flags != 0) props->flags = entry.flags;
}
