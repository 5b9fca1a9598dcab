// SPDX-License-Identifier: MIT
// The calls the calling module can make in a process call, one per item of its
// "Call" list pin, in the pin's order. Shared by the module and its tests.
#pragma once

#include <cstdint>

enum class ModuleCall : int16_t {
    HostRequestsOnly, // many host requests, whose answers the host records
    Malloc,
    Calloc,
    Realloc,
    AlignedAllocation,
    OperatorNew, // through the C++ runtime linked into the module
    Lock,
    Wait,
    Sleep,
    StartThread,
    Sin,
    Cos,
    Exp,
    Log,
    Pow,
#if !defined(_WIN32)
    SinCos,
    SinF,
    CosF,
    ExpF,
    LogF,
    PowF,
#endif
    Count
};

#if defined(_WIN32)
inline constexpr const char* kModuleCallItems = "HostRequestsOnly,Malloc,Calloc,Realloc,AlignedAllocation,OperatorNew,"
                                                "Lock,Wait,Sleep,StartThread,Sin,Cos,Exp,Log,Pow";
#else
inline constexpr const char* kModuleCallItems = "HostRequestsOnly,Malloc,Calloc,Realloc,AlignedAllocation,OperatorNew,"
                                                "Lock,Wait,Sleep,StartThread,Sin,Cos,Exp,Log,Pow,"
                                                "SinCos,SinF,CosF,ExpF,LogF,PowF";
#endif

constexpr int listItemCount(const char* items) {
    int count = 1;
    for (; *items != '\0'; ++items) count += *items == ',' ? 1 : 0;
    return count;
}
static_assert(listItemCount(kModuleCallItems) == static_cast<int>(ModuleCall::Count));

enum class CallingModulePin : int32_t { Input, Call, Output, Count };
