// SPDX-License-Identifier: MIT
// One step of a fuzz sequence: something a host can do to a module instance. The
// decoder fixes everything that does not depend on the instance; choices marked as
// selectors are resolved against the instance's pins when the step runs.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

constexpr int32_t kMaxSequenceSteps = 256;

// Host pin: a valid index (selector below kInvalidPinSelectors, taken modulo the pin
// count) or one the module never gave (-1, the count, far beyond, INT32_MIN/MAX).
constexpr uint8_t kInvalidPinSelectors = 0xE0;

// A value for a pin, resolved by the pin's data type: for a float pin or a sample
// buffer, a float class (ordinary, +-0, +-FLT_MAX, subnormals, NaNs, +-Inf, raw bits,
// small halves); for a list pin -1, the item count, 32767, -32768 or a valid item.
struct ValueChoice {
    uint8_t selector = 0;
    uint32_t raw = 0;
    uint32_t extra = 0; // sample buffers: what pattern, over which samples
};

struct WriteValue { uint8_t pin; ValueChoice value; };
struct SendPinStatus { uint8_t pin; int32_t state; };
struct SendOtherEvent { int32_t eventType; int32_t param1; int32_t param2; uint8_t pin; };
struct Process { uint8_t offsetSelector; uint8_t sizeSelector; uint32_t raw; };
struct SetSampleRate { float rate; };
struct SetBlockSize { int32_t size; };
struct SendOpcode { int32_t opcode; int32_t index; int32_t value; float floatValue; };
struct HostSetup {
    float sampleRate;
    int32_t blockSize;
    int32_t pinCountAnswer; // kDescribedPinCount: as many as the descriptions make
    bool nullCallback;
};
constexpr int32_t kDescribedPinCount = INT32_MIN + 1;
// Close, then make and open a new instance.
struct Reopen { HostSetup setup; };
// Reopen, then patch it the way a user would: valid list items, moderate values,
// a steady noise on sample inputs, and a status event for every pin.
struct Patch { HostSetup setup; uint32_t seed; };
struct MoveClock { int32_t newClock; };
// How the host answers GetSampleClock from now on: its true clock, any value per
// call, or values about the 32-bit wrap.
enum class ClockAnswer : uint8_t { True, Random, NearWrap };
struct SetHostAnswers { ClockAnswer clock; };

using FuzzAction = std::variant<WriteValue, SendPinStatus, SendOtherEvent, Process, SetSampleRate, SetBlockSize,
                                SendOpcode, Reopen, Patch, MoveClock, SetHostAnswers>;

// The action in words, the same on every target for the same action.
std::string describe(const FuzzAction& action);

// A number spelled the same by every target's C library: NaN, inf, -inf or %.9g.
std::string numberText(double value);
