// SPDX-License-Identifier: MIT
// The module base linked straight into the test, with array allocations under the
// test's control: paths that no host can provoke through a library.
#include "failing_allocation.hpp"
#include "module/module_base.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Drives the module base through its record's dispatcher and event entries, with host callbacks
// that answer only the pin count and with array allocations that fail on demand. Each test makes a
// module, opens it, looks at the pins it has and finishes with Close. The pin count shows whether
// an array was built, the number of live array allocations whether an old one was released.
constexpr int32_t kHostPins = 3;

intptr_t NQ_CALL threePinHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
    return opcode == static_cast<int32_t>(HostRequest::GetPinCount) ? kHostPins : 0;
}

intptr_t NQ_CALL hugePinCountHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
    // Positive, so a check for zero or negative counts lets it through; only its size stands in
    // the way of an array.
    return opcode == static_cast<int32_t>(HostRequest::GetPinCount) ? INT32_MAX : 0;
}

class ThreeFloatPins : public NQModule_base {
public:
    using NQModule_base::NQModule_base;
    bool getPinProperties(int32_t index, PinProperties* props) override {
        if (index < 0 || index >= kHostPins) return false;
        props->dataType = static_cast<int32_t>(PinDataType::Float);
        return true;
    }
    void onPinStateChange(NQPin&) override { ++stateChanges; }
    int stateChanges = 0;
};

intptr_t dispatch(ModuleRecord* record, DispatchOpcode opcode) {
    return record->dispatcher(record, static_cast<int32_t>(opcode), 0, 0, nullptr, 0.0f);
}

TEST(ModuleBaseAllocation, FailedPinArrayLeavesTheInstanceWithoutPins) {
    // Close destroys the object, so the test has no delete and must not touch the pointer after
    // that call.
    auto* module = new ThreeFloatPins(&threePinHost, nullptr);
    ModuleRecord* record = module->getRecord();
    failNextArrayAllocations(1);
    EXPECT_EQ(dispatch(record, DispatchOpcode::Open), 0);
    // Sets the count back so that a failure the first Open did not use up cannot hit the second.
    failNextArrayAllocations(0);
    EXPECT_EQ(module->getPinCount(), 0);
    EXPECT_EQ(module->getPin(0), nullptr);
    // A status event carries the pin index in its pointer parameter, so null here means pin 0.
    ModuleEvent status = {0, static_cast<int32_t>(ModuleEventType::PinStatus), static_cast<int32_t>(PinState::Once), 0,
                          nullptr, 0};
    record->event(record->object, &status);
    EXPECT_EQ(module->stateChanges, 0);

    // A later open with memory to spare makes the pins after all.
    EXPECT_EQ(dispatch(record, DispatchOpcode::Open), 0);
    EXPECT_EQ(module->getPinCount(), kHostPins);
    record->event(record->object, &status);
    EXPECT_EQ(module->stateChanges, 1);
    EXPECT_EQ(dispatch(record, DispatchOpcode::Close), 1);
}

TEST(ModuleBaseAllocation, PinCountBeyondAnyArrayLeavesTheInstanceWithoutPins) {
    auto* module = new ThreeFloatPins(&hugePinCountHost, nullptr);
    ModuleRecord* record = module->getRecord();
    EXPECT_EQ(dispatch(record, DispatchOpcode::Open), 0);
    EXPECT_EQ(module->getPinCount(), 0);
    EXPECT_EQ(module->getPin(0), nullptr);
    EXPECT_EQ(dispatch(record, DispatchOpcode::Close), 1);
}

TEST(ModuleBaseAllocation, SecondOpenReleasesThePreviousPinArray) {
    const int before = liveArrayAllocations();
    auto* module = new ThreeFloatPins(&threePinHost, nullptr);
    ModuleRecord* record = module->getRecord();
    dispatch(record, DispatchOpcode::Open);
    EXPECT_EQ(liveArrayAllocations(), before + 1);
    dispatch(record, DispatchOpcode::Open);
    // Still one above the start: two above would mean that the first array was kept.
    EXPECT_EQ(liveArrayAllocations(), before + 1);
    EXPECT_EQ(module->getPinCount(), kHostPins);
    dispatch(record, DispatchOpcode::Close);
    EXPECT_EQ(liveArrayAllocations(), before);
}

} // namespace
