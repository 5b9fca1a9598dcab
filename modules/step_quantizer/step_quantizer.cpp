// SPDX-License-Identifier: MIT
#include "step_quantizer.hpp"

#include "module/pin_table.hpp"
#include "quantize.hpp"

#include <iterator>

namespace {

// Rows follow the order of Module::Pin, since getPinProperties uses one index for this table and
// for its array of member addresses.
constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::Float, "Input", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::Float, "Step size", "1", nullptr, 0},
    {kPinDirectionOutput, PinDataType::Float, "Output", nullptr, nullptr, 0},
    {kPinDirectionInput, PinDataType::Float, "Enabled", "1", nullptr, 0},
};
// Catches a missing or extra row, but not two rows swapped.
static_assert(std::size(kPins) == static_cast<size_t>(Module::Pin::Count));

} // namespace

Module::Module(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

Module::~Module() = default;

void Module::open() {
    NQModule_base::open();
    setProcessFunction(processFunctionOf<&Module::processSleep>());
}

bool Module::getPinProperties(int32_t index, PinProperties* props) {
    float* const members[] = {&inputValue, &stepSize, &outputValue, &enabled};
    // Must come before either array is indexed.
    if (index < 0 || index >= static_cast<int32_t>(Pin::Count)) return false;
    describePin(kPins[index], members[index], props);
    return true;
}

// An event on any pin recomputes the output from all three inputs: when enabled, input 7 with step
// 2 gives 3.5 steps, rounded to 4 by default, so 8.
void Module::onPinStateChange(NQPin&) {
    outputValue = quantizeToStep(inputValue, stepSize, enabled);
    const int32_t clock = getSampleClock();
    // The output is a value that changes only at events: always Once, never Running.
    if (NQPin* output = getPin(static_cast<int32_t>(Pin::Output))) {
        output->transmitStatus(clock, static_cast<int32_t>(PinState::Once));
    }
}

// No sample loop is needed, because onPinStateChange computes the output.
void Module::processSleep(int32_t, int32_t) { callHost(HostRequest::Sleep); }
