// SPDX-License-Identifier: MIT
// What the sequence runner tells the oracle of one module, and what the oracle
// answers. The runner knows no module: it holds every module to the general output
// oracles and reports each step it takes to the oracle the registry chose, which
// follows the module's state and holds its outputs to a model of it. Every answer
// is a failure text, or empty. This base follows nothing and compares nothing: it is
// the oracle of a module that has no model.
#pragma once

#include "host/library/module_instance.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How a new instance was made and opened.
struct OpenSetup {
    float sampleRate;
    bool hostCallback; // false: made without a host callback
};

// A process call the host made (not one it refused or skipped while asleep).
struct ProcessCall {
    int32_t offset;
    int32_t count;
    int32_t blockSize; // the block size the module was last given
};

class ModuleOracle {
public:
    virtual ~ModuleOracle() = default;

    // A new instance was made, given the rate and block size, and opened.
    virtual std::string opened(const ModuleInstance&, const OpenSetup&) { return {}; }
    // Open was sent again to the same instance.
    virtual void reopenedInPlace(float /*sampleRate*/) {}
    // The module's state can no longer be known: it may not have made its pins.
    virtual void stateLost() {}
    // Just before a pin state is delivered or a process call is made, so that the
    // oracle can note what the call may not change.
    virtual void aboutToCall(const ModuleInstance&) {}
    // A pin state was delivered; `pinMade`: to a pin the module made at its open
    // (otherwise `pin` may be no pin at all).
    virtual std::string pinStateDelivered(const ModuleInstance&, int32_t /*pin*/, int32_t /*state*/, bool /*pinMade*/) {
        return {};
    }
    virtual std::string processed(ModuleInstance&, const ProcessCall&) { return {}; }
    // Outputs held against the model so far: samples or values.
    virtual int64_t outputsCompared() const { return 0; }
};

// The host pin of each named pin of the instance, into `pins`; a failure text naming
// the first name no pin has, or empty. Oracles find their pins this way at each open.
std::string findPins(const ModuleInstance& instance, std::span<const std::string_view> names, std::span<int32_t> pins);
