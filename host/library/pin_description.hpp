// SPDX-License-Identifier: MIT
// A pin description as the host learned it, with the fields the module left unwritten.
#pragma once

#include "unwritten_field.hpp"

#include "abi/codes.hpp"
#include "abi/pin_properties.h"

#include <cstdint>
#include <string>

struct PinDescription {
    int32_t descriptionIndex = 0;
    int32_t hostPin = -1;   // host pin number, or -1 when the description makes no pin
    PinProperties props{};  // exactly as the module left it, sentinels included

    template <class Field> bool written(const Field& field) const { return !unwritten(field); }
    bool hasVariable() const { return written(props.variable) && props.variable != nullptr; }
    PinDataType dataType() const { return static_cast<PinDataType>(props.dataType); }
    int32_t flags() const { return written(props.flags) ? props.flags : 0; }

    // Texts, empty when unwritten or null.
    std::string name() const { return text(props.name); }
    std::string defaultText() const { return text(props.defaultValue); }
    std::string extraText() const { return text(props.extraText); }

private:
    template <class Field> std::string text(const Field& field) const {
        return written(field) && field != nullptr ? std::string(field) : std::string();
    }
};

const char* dataTypeName(int32_t dataType);
