// SPDX-License-Identifier: MIT
// What the probe module library shares with the tests that drive it: the pin
// descriptions it answers with, and a journal of every virtual operation it saw.
#pragma once

#include "abi/call.h"
#include "abi/module_record.h"

#include <cstdint>

constexpr int32_t kProbeMaxDescriptions = 16;
constexpr int32_t kProbeJournalCapacity = 512;

struct ProbeDescription {
    int32_t dataType;
    int32_t flags;
    int32_t bindsMember; // non-zero: variable names the module's member for this description
};

enum class ProbeEvent : int32_t {
    GetPinProperties, // a = description index asked for
    PinStateChange,   // a = pin index, b = the pin's state during the call
    HostNotice,
    HostNoticeValue,  // a = value
    HostMessage,      // a = value, b = index, c = ptr
    DataMessage,      // a = time stamp, b = data word, c = 16-bit word
    DelayedCall,
    Process,          // a = which process function (ProbeProcess), b = bufferOffset, c = sampleFrames
    Close,
    Destroyed,
};

struct ProbeEntry {
    ProbeEvent event;
    int32_t a;
    int32_t b;
    intptr_t c;
    const void* object; // the module object that saw it
};

// One per library, shared by all its instances: the tests write the descriptions
// before they make an instance and read or reset the journal at any time.
struct ProbeState {
    int32_t descriptionCount;
    ProbeDescription descriptions[kProbeMaxDescriptions];
    int32_t journalLength;
    ProbeEntry journal[kProbeJournalCapacity];
};

enum class ProbeProcess : int32_t { Default, A, B };

// What the framework holds for one pin, as the module sees it.
struct ProbePinView {
    const void* variable;
    const void* storageAddress;
    const void* module;
    int32_t index;
    int32_t state;
    int32_t dataType;
    unsigned char storage[sizeof(void*)];
};

// Operations of probeCall on the instance with the given record.
enum class ProbeOperation : int32_t {
    SetProcess,         // a = ProbeProcess
    AddDelayedCall,     // a = time stamp; answers the host's answer
    DelayedTargetEntry, // answers the entry that a DelayedCall event names
    TransmitStatus,     // pin, a = sample clock, b = state; answers the host's answer
    TransmitNotice,     // pin, a = sample clock, b = value
    QueryHost,          // pin; answers 1 or 0
    ValueAtSampleClock, // pin; out = float
    SampleRate,         // out = float
    BlockSize,
    PinCount,
    PinView,            // pin; out = ProbePinView; answers 0 when the pin is missing
    MemberAddress,      // a = description index; answers the member's address
};

using ProbeStateFunction = ProbeState*(NQ_CALL*)();
using ProbeCallFunction = intptr_t(NQ_CALL*)(ModuleRecord* record, int32_t operation, int32_t pin, int32_t a,
                                             int32_t b, void* out);
