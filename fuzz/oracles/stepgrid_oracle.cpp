// SPDX-License-Identifier: MIT
#include "stepgrid_oracle.hpp"

#include "quantizer_reference.hpp"

#include <bit>
#include <cstdio>

std::string StepgridOracle::opened(const ModuleInstance& instance, const OpenSetup& setup) {
    hostCallback = setup.hostCallback;
    return findPins(instance, kPinNames, pins);
}

void StepgridOracle::aboutToCall(const ModuleInstance& instance) {
    outputBefore = instance.getFloat(pins[Output]);
    sleepsBefore = instance.count(HostRequest::Sleep);
}

std::string StepgridOracle::pinStateDelivered(const ModuleInstance& instance, int32_t, int32_t, bool pinMade) {
    const float output = instance.getFloat(pins[Output]);
    if (!pinMade) {
        if (!sameValue(output, outputBefore)) return "an event for a pin the module does not have changed the output";
        return {};
    }
    const float input = instance.getFloat(pins[Input]), step = instance.getFloat(pins[StepSize]),
                enabled = instance.getFloat(pins[Enabled]);
    const float expected = referenceQuantize(input, step, enabled);
    ++compared;
    if (sameValue(output, expected)) return {};
    char text[200];
    std::snprintf(text, sizeof text, "quantizer gave %.9g (0x%08x) for input %.9g, step %.9g, enabled %.9g; the reference gives %.9g (0x%08x)",
                  static_cast<double>(output), std::bit_cast<uint32_t>(output), static_cast<double>(input),
                  static_cast<double>(step), static_cast<double>(enabled), static_cast<double>(expected),
                  std::bit_cast<uint32_t>(expected));
    return text;
}

std::string StepgridOracle::processed(ModuleInstance& instance, const ProcessCall&) {
    const int32_t sleeps = instance.count(HostRequest::Sleep) - sleepsBefore;
    if (sleeps != (hostCallback ? 1 : 0)) return "a process call sent " + std::to_string(sleeps) + " sleep requests";
    if (!sameValue(instance.getFloat(pins[Output]), outputBefore)) return "a process call changed the output value";
    return {};
}
