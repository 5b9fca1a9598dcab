// SPDX-License-Identifier: MIT
// Codes that travel in the boundary's integer slots.
#pragma once

#include <cstdint>

// Where a call comes from, in the contracts below and in module/module_base.hpp. Every
// call runs on the thread the host makes it from; calls into one instance never
// overlap, and nothing here starts a thread or takes a lock.
//   open      inside DispatchOpcode::Open
//   process   inside a call of the process entry (ModuleRecord.process)
//   event     inside a call of the event entry (ModuleRecord.event)
//   dispatch  inside any dispatcher call
//   any       any of the above, or before Open (from makeModule on)

enum class PinDataType : int32_t {
    List = 0,         // 16-bit index into the items of extraText
    Byte = 4,         // one byte
    SampleBuffer = 5, // address of a buffer of 32-bit float samples
    Float = 6,        // 32-bit float
    Int = 8,          // 32-bit integer
};

// PinProperties.direction. The host reads it; the framework passes it on unread.
constexpr int32_t kPinDirectionInput = 0;
constexpr int32_t kPinDirectionOutput = 1;
constexpr int32_t kPinDirectionHostOnly = 3; // host-defined; passed on unread

// PinProperties.flags bits read during pin creation (Open).
constexpr int32_t kPinFlagAutoDuplicate = 0x8;    // on the last description: host pins beyond it copy it
constexpr int32_t kPinFlagNoModulePin = 0x400;    // no pin object, no module-side index
constexpr int32_t kPinFlagKeepModulePin = 0x8000; // cancels kPinFlagNoModulePin
// Every other bit travels to the host unread.
constexpr int32_t kPinFlagHostOnly = 0x200; // host-defined bit; passed on unread

// True when a description with these flags makes no module-side pin and uses up no
// pin index: the rule both the framework and a host follow to number the pins.
constexpr bool skipsModulePin(int32_t flags) {
    return (flags & kPinFlagNoModulePin) != 0 && (flags & kPinFlagKeepModulePin) == 0;
}

enum class ModuleEventType : int32_t {
    PinStatus = 0,    // intParam1 = new PinState, ptrParam = pin index
    DataMessage = 2,  // intParam1 = data word, low 16 bits of intParam2 = unsigned data word
    DelayedCall = 21, // ptrParam = DelayedCallEntry
};

// A pin starts Stopped. Once marks a single change and reads Once only during the
// onPinStateChange that delivers it; Running marks a streaming pin.
enum class PinState : int32_t { Stopped = 0, Once = 1, Running = 2 };

// Requests a module sends through its HostCallback, with the module's own record
// first. Slots not named carry 0, floatValue 0.0. A module without a callback
// takes every answer as 0. [context] is where our modules and framework send it.
enum class HostRequest : int32_t {
    // [process, event] NQPin::transmitStatus, for each module's output pin. index pin,
    // value new PinState, ptr the sample clock it applies at. Answer unused.
    TransmitPinStatus = 0,
    // [any] NQPin::queryHost. index pin. Answer non-zero = true. No module of ours asks.
    QueryPin = 1,
    // [process, event] NQModule_base::getSampleClock. Answer: the current sample clock.
    GetSampleClock = 3,
    // [any] NQPin::transmitNotice. index pin, value the caller's, ptr the caller's
    // sample clock. Answer unused.
    TransmitPinNotice = 4,
    // [open] Pin creation, for a sample-buffer pin without a module member. index pin.
    // Answer: the address of that pin's buffer, which the host owns; 0 = none.
    GetPinBuffer = 7,
    // [process] NQPin::valueAtSampleClock. index pin. Answer: the sample clock of
    // element 0 of its buffer.
    GetPinBufferStartClock = 8,
    // [process] A module's process function: the outputs stay as they are until an
    // input changes; the host may stop calling the process entry until the next event
    // for this instance. Answer unused.
    Sleep = 10,
    // [open] NQModule_base::open. Answer: the host's pins of this instance,
    // auto-duplicated ones included; 0 or less = none.
    GetPinCount = 14,
    // [any] NQModule_base::addEvent and addDelayedCall. ptr a ModuleEvent on the
    // caller's stack, valid during the call only: the host copies it. Answer returned
    // to the caller, unread by the framework.
    AddEvent = 19,
    // [open, process, event] NQModule_base::setProcessFunction, after it replaced
    // ModuleRecord.process, and only then; the host re-reads that field before its
    // next process call. Answer unused.
    ProcessFunctionChanged = 22,
};

// Commands the host sends through the dispatcher entry, always from the host and
// never while another call into the same instance runs. The result is one word.
enum class DispatchOpcode : int32_t {
    // Once, after the pins were described and the rate and block size set, before any
    // process call or event. The module asks GetPinCount (and GetPinBuffer), creates
    // its pins and installs its first process function. Result 0.
    Open = 0,
    // Last call: the module's close runs, then the instance destroys itself; the record
    // is gone afterwards. Result 1.
    Close = 1,
    // As a rule before Open, also later. floatValue: the rate in hertz; a module that
    // builds its tables at Open (the filter) needs it before Open. Result 0.
    SetSampleRate = 2,
    // As a rule before Open, also later. value: the block size in samples. Result 0.
    SetBlockSize = 3,
    // Any time, also before Open. index the description, ptr a PinProperties passed on
    // uncleared: fields the module does not write keep what the host put there.
    // Result 1 = described, 0 = no description at this index (negative ones included).
    GetPinProperties = 6,
    // index: a value, handed on when greater than 0. Result 0.
    HostNotice = 8,
    // index, value, ptr handed on to onHostMessage. Result 0.
    HostMessage = 12,
    // Result: the address of the library's one ProcessFunctionInfo, filled for this
    // instance and rewritten by the next such call on any instance.
    GetProcessFunctionInfo = 13,
    // Any other code, negative ones included: nothing is done. Result 0.
};

// Editor-side dispatcher opcodes and requests: a numbering of their own.
enum class GuiOpcode : int32_t {
    Flag = 0, Close = 1, IndexPointer = 2, PairA = 3, PairB = 4, PairC = 5, HostMessage = 6,
    PinUpdate = 7, PointerA = 8, PointerB = 9, Query = 10, IndexA = 11, IndexB = 12,
};

enum class GuiHostRequest : int32_t {
    SetPinText = 6, GetPinText = 7, Indexed = 8, GetPinValue = 14, SetPinValue = 15,
    GetPinWideText = 17, PointerA = 18, PointerB = 19, PointerQuery = 20,
};

// ModuleProperties.flags, written by both modules: bits 0x2, 0x4, 0x10, 0x20, 0x80 and
// 0x800. The host reads them; the framework stores the word unread.
constexpr int32_t kModulePropertiesFlags = 2230; // 0x8B6
