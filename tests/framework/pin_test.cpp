// SPDX-License-Identifier: MIT
#include "probe_fixture.hpp"

#include <algorithm>
#include <climits>

namespace {

// Checks how open turns pin descriptions into pins, and how status events and pin requests pass
// through those pins. Most tests are tables: a case sets the descriptions, makes an instance with
// a chosen number of host pins, opens it and compares each pin with what its description calls
// for. A pin's variable leads to a member of the module, to storage inside the pin or nowhere, and
// a pin without a description has no module to call. The host side records requests and supplies
// the sample buffers, so both ends of an exchange can be compared.
constexpr int32_t kNoPin = kPinFlagNoModulePin;
// Carries both flags, so that the cases can show the second one cancelling the first.
constexpr int32_t kKeepPin = kPinFlagNoModulePin | kPinFlagKeepModulePin;
constexpr int32_t kDuplicate = kPinFlagAutoDuplicate;

// Where a pin's variable points. Nothing means a null variable: in the creation walk the pin got
// no description at all, while in the storage test it has a data type but neither a member nor
// storage for it.
enum class Holds { Member, OwnStorage, Nothing };

struct ExpectedPin {
    Holds holds;
    int32_t dataType = 0;
    int32_t description = -1; // whose member, for Holds::Member
};

ExpectedPin memberOf(int32_t description, int32_t dataType) { return {Holds::Member, dataType, description}; }
ExpectedPin own(int32_t dataType) { return {Holds::OwnStorage, dataType}; }
// A pin that the host counted but no description reached: it keeps the values its constructor gave
// it.
const ExpectedPin kOnlyConstructed = {Holds::Nothing};

struct WalkCase {
    const char* name;
    std::vector<ProbeDescription> descriptions;
    int32_t hostPins;
    // Description indices in the order open asks for them, including the refused one that ends the
    // walk and the repeated one after it.
    std::vector<int32_t> asked;
    // One entry for each pin the module must end up with, so it is empty when the host answers
    // zero or less.
    std::vector<ExpectedPin> pins;
};

// A failed ASSERT leaves only this function, so the caller still goes on to the remaining pins;
// the trace names the case and the pin.
void expectPin(ModuleInstance& instance, int32_t pin, const ExpectedPin& expected, const char* name) {
    SCOPED_TRACE(testing::Message() << name << ", pin " << pin);
    const auto view = ProbeTest::pinView(instance, pin);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, 0);
    const bool zeroStorage = std::all_of(std::begin(view->storage), std::end(view->storage), [](unsigned char b) { return b == 0; });
    switch (expected.holds) {
    case Holds::Member:
        EXPECT_EQ(view->variable, ProbeTest::member(instance, expected.description));
        break;
    case Holds::OwnStorage:
        EXPECT_EQ(view->variable, view->storageAddress);
        break;
    case Holds::Nothing:
        EXPECT_EQ(view->module, nullptr);
        EXPECT_EQ(view->variable, nullptr);
        EXPECT_EQ(view->index, 0);
        EXPECT_EQ(view->dataType, 0);
        EXPECT_TRUE(zeroStorage);
        // Leaves before the checks below, which expect an owning module and would fail for a pin
        // that was only constructed.
        return;
    }
    EXPECT_EQ(view->module, instance.record()->object);
    EXPECT_EQ(view->index, pin);
    EXPECT_EQ(view->dataType, expected.dataType);
    // A sample buffer pin with its own storage keeps the host's buffer pointer there, so its bytes
    // are not zero; with the other kinds in these cases nothing may have been written.
    if (expected.dataType != kSampleBuffer || expected.holds == Holds::Member) {
        EXPECT_TRUE(zeroStorage);
    }
}

TEST_F(ProbeTest, PinCreationWalksTheDescriptionsAsTheHostNumbersItsPins) {
    // Open asks from description 0 up until one is refused or finds no pin left, then asks once
    // more for the one before that point to read its auto-duplicate flag. With two descriptions
    // and five pins it asks 0, 1, 2 and again 1, and pins 2 to 4 become copies of 1. If it stops
    // at 0, the last question is for -1. A description skipped by its flag uses up no pin: the
    // next one takes its index.
    const WalkCase cases[] = {
        {"no descriptions, no pins", {}, 0, {0, -1}, {}},
        {"no descriptions, host pins stay constructed", {}, 2, {0, -1}, {kOnlyConstructed, kOnlyConstructed}},
        {"host gives no pins", {{kFloat, 0, 1}, {kInt, 0, 1}}, 0, {0, -1}, {}},
        {"host answers a negative count", {{kFloat, 0, 1}}, -3, {0, -1}, {}},
        {"one pin per description", {{kFloat, 0, 1}, {kInt, 0, 1}}, 2, {0, 1, 2, 1},
         {memberOf(0, kFloat), memberOf(1, kInt)}},
        {"auto-duplicate copies the last description", {{kFloat, 0, 1}, {kInt, kDuplicate, 1}}, 5, {0, 1, 2, 1},
         {memberOf(0, kFloat), memberOf(1, kInt), own(kInt), own(kInt), own(kInt)}},
        {"no module pin uses up no index", {{kInt, kNoPin, 1}, {kFloat, 0, 1}, {kByte, 0, 1}}, 3, {0, 1, 2, 3, 2},
         {memberOf(1, kFloat), memberOf(2, kByte), kOnlyConstructed}},
        {"keep module pin cancels no module pin", {{kInt, kKeepPin, 1}, {kFloat, 0, 1}, {kByte, 0, 1}}, 3,
         {0, 1, 2, 3, 2}, {memberOf(0, kInt), memberOf(1, kFloat), memberOf(2, kByte)}},
        {"fewer host pins than descriptions", {{kFloat, 0, 1}, {kInt, 0, 1}, {kByte, 0, 1}}, 2, {0, 1, 2, 1},
         {memberOf(0, kFloat), memberOf(1, kInt)}},
        {"more host pins than descriptions", {{kFloat, 0, 1}, {kInt, 0, 1}}, 4, {0, 1, 2, 1},
         {memberOf(0, kFloat), memberOf(1, kInt), kOnlyConstructed, kOnlyConstructed}},
        {"auto-duplicate on an earlier description is not read", {{kInt, kDuplicate, 1}, {kFloat, 0, 1}}, 4,
         {0, 1, 2, 1}, {memberOf(0, kInt), memberOf(1, kFloat), kOnlyConstructed, kOnlyConstructed}},
        {"a skipped last description does not duplicate", {{kFloat, 0, 1}, {kInt, kNoPin | kDuplicate, 1}}, 3,
         {0, 1, 2, 1}, {memberOf(0, kFloat), kOnlyConstructed, kOnlyConstructed}},
        {"a kept last description duplicates", {{kFloat, 0, 1}, {kList, kKeepPin | kDuplicate, 0}}, 3,
         {0, 1, 2, 1}, {memberOf(0, kFloat), own(kList), own(kList)}},
        {"duplicates of a member-bound description get their own storage",
         {{kByte, kDuplicate, 1}}, 3, {0, 1, 0}, {memberOf(0, kByte), own(kByte), own(kByte)}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one state, so the list is refilled from the start, and before make,
        // which already reads it.
        state->descriptionCount = 0;
        for (const ProbeDescription& d : c.descriptions) state->descriptions[state->descriptionCount++] = d;
        auto instance = make(hostPins(c.hostPins));
        clearJournal();
        // Cleared after make, so that only what open asks is compared.
        instance->clearRequests();
        EXPECT_EQ(instance->dispatch(DispatchOpcode::Open), 0);
        EXPECT_EQ(askedDescriptions(), c.asked);
        EXPECT_EQ(instance->count(HostRequest::GetPinCount), 1);
        // A negative answer from the host must come out as no pins, as in the case with -3.
        EXPECT_EQ(call(*instance, ProbeOperation::PinCount), static_cast<int32_t>(c.pins.size()));
        for (int32_t pin = 0; pin < static_cast<int32_t>(c.pins.size()); ++pin) expectPin(*instance, pin, c.pins[pin], c.name);
        // One past the last pin and -1 must both find nothing, also when there are no pins at all.
        EXPECT_FALSE(pinView(*instance, static_cast<int32_t>(c.pins.size())));
        EXPECT_FALSE(pinView(*instance, -1));
    }
}

TEST_F(ProbeTest, PinStorageFollowsTheDataType) {
    const struct {
        const char* name;
        ProbeDescription description;
        Holds holds;
        // Only a sample buffer pin without a member asks the host for a buffer; a member-bound one
        // leaves the member alone.
        int32_t bufferRequests;
    } cases[] = {
        {"List", {kList, 0, 0}, Holds::OwnStorage, 0},
        {"Byte", {kByte, 0, 0}, Holds::OwnStorage, 0},
        {"Float", {kFloat, 0, 0}, Holds::OwnStorage, 0},
        {"Int", {kInt, 0, 0}, Holds::OwnStorage, 0},
        {"SampleBuffer", {kSampleBuffer, 0, 0}, Holds::OwnStorage, 1},
        {"type without storage", {kNoTypeStorage, 0, 0}, Holds::Nothing, 0},
        {"member-bound Float", {kFloat, 0, 1}, Holds::Member, 0},
        {"member-bound SampleBuffer", {kSampleBuffer, 0, 1}, Holds::Member, 0},
        {"member-bound type without storage", {kNoTypeStorage, 0, 1}, Holds::Member, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The description under test sits at index 1, behind a plain Int, so that a buffer or
        // member wrongly taken from index 0 would show.
        describe({{kInt, 0, 1}, c.description});
        auto instance = make();
        instance->clearRequests();
        instance->open();
        EXPECT_EQ(instance->count(HostRequest::GetPinBuffer), c.bufferRequests);
        const auto view = pinView(*instance, 1);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->dataType, c.description.dataType);
        EXPECT_EQ(view->state, 0);
        switch (c.holds) {
        case Holds::Member: EXPECT_EQ(view->variable, member(*instance, 1)); break;
        case Holds::OwnStorage: EXPECT_EQ(view->variable, view->storageAddress); break;
        case Holds::Nothing: EXPECT_EQ(view->variable, nullptr); break;
        }
        float* storedBuffer = nullptr;
        // Storage is seen as raw bytes, so the pointer is copied out instead of read through a
        // cast. Where no buffer was requested the bytes are zero and read as null.
        std::memcpy(&storedBuffer, view->storage, sizeof storedBuffer);
        EXPECT_EQ(storedBuffer, c.bufferRequests == 1 ? instance->buffer(1) : nullptr);
    }
}

TEST_F(ProbeTest, EachDuplicatedSampleBufferPinAsksForItsBufferOnceWithItsOwnIndex) {
    describe({{kFloat, 0, 1}, {kSampleBuffer, kDuplicate, 0}});
    auto instance = make(hostPins(4));
    instance->clearRequests();
    instance->open();
    std::vector<int32_t> asked;
    for (const HostRequestRecord& request : instance->requests()) {
        if (request.is(HostRequest::GetPinBuffer)) asked.push_back(request.index);
    }
    // Pin 0 is a float and asks for nothing. The duplicates 2 and 3 must ask with their own index,
    // not with that of the description they copy.
    EXPECT_EQ(asked, (std::vector{1, 2, 3}));
    for (int32_t pin = 1; pin < 4; ++pin) {
        const auto view = pinView(*instance, pin);
        ASSERT_TRUE(view);
        // The variable points to the pin's storage and the storage holds the buffer pointer, hence
        // the extra dereference.
        EXPECT_EQ(*static_cast<float* const*>(view->variable), instance->buffer(pin)) << pin;
    }
}

TEST_F(ProbeTest, StatusEventsReachTheModuleAndOnceFallsBackToStopped) {
    // The state is looked at twice: Once is 1 while the module is being called and 0 afterwards,
    // whereas Running stays at 2. Dropping it before the call would hide the event from the
    // module.
    const struct { PinState sent; int32_t during, after; } cases[] = {
        {PinState::Once, 1, 0}, {PinState::Running, 2, 2}, {PinState::Stopped, 0, 0}};
    describe({{kFloat, 0, 1}, {kFloat, 0, 1}});
    for (const auto& c : cases) {
        auto instance = make();
        instance->open();
        clearJournal();
        instance->sendPinStatus(1, c.sent);
        ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::PinStateChange});
        EXPECT_EQ(journal()[0].a, 1);
        EXPECT_EQ(journal()[0].b, c.during) << static_cast<int32_t>(c.sent);
        EXPECT_EQ(pinView(*instance, 1)->state, c.after) << static_cast<int32_t>(c.sent);
        // The neighbour must not change, which shows that the index was honoured.
        EXPECT_EQ(pinView(*instance, 0)->state, 0);
    }
}

TEST_F(ProbeTest, StatusEventsForPinsOutsideTheArrayAreIgnored) {
    describe({{kFloat, 0, 1}, {kFloat, 0, 1}});
    auto instance = make();
    instance->open();
    // Two pins exist, so 2 is the first index past the end; the negative values must be refused as
    // well, not used as offsets in front of the array.
    for (intptr_t pin : {intptr_t{-1}, intptr_t{2}, intptr_t{1000}, intptr_t{INT_MAX}, intptr_t{INT_MIN}}) {
        clearJournal();
        instance->sendEvent(event(ModuleEventType::PinStatus, static_cast<int32_t>(PinState::Running), 0, pin));
        EXPECT_TRUE(journal().empty()) << pin;
    }
    EXPECT_EQ(pinView(*instance, 0)->state, 0);
    EXPECT_EQ(pinView(*instance, 1)->state, 0);
}

TEST_F(ProbeTest, StatusOfAPinNoDescriptionCoversIsStoredWithoutCallingTheModule) {
    describe({{kFloat, 0, 1}});
    // One description for three host pins leaves pins 1 and 2 constructed but without a module.
    auto instance = make(hostPins(3));
    instance->open();
    clearJournal();
    instance->sendPinStatus(2, PinState::Running);
    EXPECT_TRUE(journal().empty());
    // The state is stored even so; only the call is left out, since there is no module to receive
    // it.
    EXPECT_EQ(pinView(*instance, 2)->state, 2);
    instance->sendPinStatus(2, PinState::Once);
    EXPECT_TRUE(journal().empty());
    // The fall back from Once to stopped does not depend on a module being called.
    EXPECT_EQ(pinView(*instance, 2)->state, 0);
}

TEST_F(ProbeTest, PinRequestsCarryTheirValuesInTheirSlots) {
    struct Case {
        const char* name;
        ProbeOperation operation;
        // Arguments for the probe operation: a must arrive in the request's pointer slot and b in
        // its value slot, as with 700 and 1 in the first case.
        int32_t pin, a, b;
        HostRequest request;
        int32_t value;
        intptr_t ptr;
    };
    const Case cases[] = {
        {"transmitStatus", ProbeOperation::TransmitStatus, 2, 700, 1, HostRequest::TransmitPinStatus, 1, 700},
        {"transmitStatus Running", ProbeOperation::TransmitStatus, 0, 12, 2, HostRequest::TransmitPinStatus, 2, 12},
        {"transmitNotice", ProbeOperation::TransmitNotice, 1, 900, 5, HostRequest::TransmitPinNotice, 5, 900},
        {"queryHost", ProbeOperation::QueryHost, 1, 0, 0, HostRequest::QueryPin, 0, 0},
    };
    describe({{kInt, 0, 1}, {kInt, 0, 1}, {kInt, 0, 1}});
    auto instance = make();
    instance->open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instance->clearRequests();
        EXPECT_EQ(call(*instance, c.operation, c.pin, c.a, c.b), 0);
        ASSERT_EQ(instance->requests().size(), 1u);
        const HostRequestRecord& request = instance->requests()[0];
        EXPECT_EQ(request.record, instance->record());
        EXPECT_TRUE(request.is(c.request));
        EXPECT_EQ(request.index, c.pin);
        EXPECT_EQ(request.value, c.value);
        EXPECT_EQ(request.ptr, c.ptr);
        EXPECT_EQ(request.floatValue, 0.0f);
    }
    // The first case sent state 1 for pin 2. The host still knows it, although the request list
    // has been cleared several times since.
    EXPECT_EQ(instance->reportedState(2), 1);
}

TEST_F(ProbeTest, ValueAtSampleClockReadsTheBufferAtTheCurrentClock) {
    describe({{kFloat, 0, 1}, {kSampleBuffer, 0, 1}});
    auto instance = make();
    instance->open();
    // The position read is the sample clock minus the clock at which the buffer starts, here 37 -
    // 0 = 37.
    instance->buffer(1)[37] = 0.625f;
    instance->setSampleClock(37);
    instance->clearRequests();
    float value = 0.0f;
    call(*instance, ProbeOperation::ValueAtSampleClock, 1, 0, 0, &value);
    EXPECT_EQ(value, 0.625f);
    // The clocks are asked for on each read, the buffer's start first, so the module keeps no copy
    // that could go stale.
    ASSERT_EQ(instance->requests().size(), 2u);
    EXPECT_TRUE(instance->requests()[0].is(HostRequest::GetPinBufferStartClock));
    EXPECT_EQ(instance->requests()[0].index, 1);
    EXPECT_TRUE(instance->requests()[1].is(HostRequest::GetSampleClock));

    instance->process(5, 10); // the buffer now starts at clock 32, the clock stands at 47
    // Processing began at position 5 with the clock at 37, so the buffer starts at 37 - 5 = 32.
    // Ten frames later the clock is 47 and the position read is 47 - 32 = 15.
    instance->buffer(1)[15] = -0.25f;
    call(*instance, ProbeOperation::ValueAtSampleClock, 1, 0, 0, &value);
    EXPECT_EQ(value, -0.25f);
}

} // namespace
