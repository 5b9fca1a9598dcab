// Codes that travel in the boundary's integer slots.
#pragma once

#include <cstdint>

enum class PinDataType : int32_t {
    List = 0,         // 16-bit index into the items of extraText
    Byte = 4,         // one byte
    SampleBuffer = 5, // address of a buffer of 32-bit float samples
    Float = 6,        // 32-bit float
    Int = 8,          // 32-bit integer
};

// Pin flag bits read during pin creation; other bits travel to the host unread.
constexpr int32_t PinFlagAutoDuplicate = 0x8;    // on the last description: host pins beyond it copy it
constexpr int32_t PinFlagNoModulePin = 0x400;    // no pin object, no module-side index
constexpr int32_t PinFlagKeepModulePin = 0x8000; // cancels PinFlagNoModulePin

enum class ModuleEventType : int32_t {
    PinStatus = 0,    // intParam1 = new PinState, ptrParam = pin index
    DataMessage = 2,  // intParam1 = data word, low 16 bits of intParam2 = unsigned data word
    DelayedCall = 21, // ptrParam = DelayedCallEntry
};

enum class PinState : int32_t { Stopped = 0, Once = 1, Running = 2 };

// Requests a module sends through its HostCallback.
enum class HostRequest : int32_t {
    TransmitPinStatus = 0,      // index pin, value PinState, ptr sample clock
    QueryPin = 1,               // index pin; non-zero answer = true
    GetSampleClock = 3,         // answer: current sample clock
    TransmitPinNotice = 4,      // index pin, value caller's, ptr sample clock
    GetPinBuffer = 7,           // index pin; answer: buffer address
    GetPinBufferStartClock = 8, // index pin; answer: clock of element 0
    Sleep = 10,                 // outputs stay as they are until an input changes
    GetPinCount = 14,           // answer: host pins of this instance; 0 or less = none
    AddEvent = 19,              // ptr ModuleEvent, valid during the call only
    ProcessFunctionChanged = 22 // sent after ModuleRecord.process was replaced
};

// Commands the host sends through the dispatcher entry; any other code answers 0.
enum class DispatchOpcode : int32_t {
    Open = 0,
    Close = 1,
    SetSampleRate = 2,
    SetBlockSize = 3,
    GetPinProperties = 6,
    HostNotice = 8,
    HostMessage = 12,
    GetProcessFunctionInfo = 13,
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

constexpr int32_t kModulePropertiesFlags = 2230; // 0x8B6, written by both modules
