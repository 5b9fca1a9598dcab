// SPDX-License-Identifier: MIT
// One request a module sent to the host, as recorded in order.
#pragma once

#include "abi/codes.hpp"

#include <cstdint>

struct HostRequestRecord {
    const void* record; // the caller's record, as it passed it
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t ptr;
    float floatValue;

    bool is(HostRequest request) const { return opcode == static_cast<int32_t>(request); }
};
