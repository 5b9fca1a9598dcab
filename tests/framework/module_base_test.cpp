// SPDX-License-Identifier: MIT
#include "probe_fixture.hpp"

#include <climits>
#include <cstring>

namespace {

// Checks the module framework from the host's side through a probe module: a test sets pin
// descriptions, makes an instance, sends it dispatcher calls, events and process calls, and
// compares the journal the probe writes with the requests the host recorded. Descriptions have to
// be set before make, because the instance already lists its pins then, and the pins themselves
// exist only after open. The journal and the request list are cleared right before the step under
// test, so that earlier calls do not count. The probe's own operations, reached through call, read
// back state that the host interface does not show.
ProbeDescription floatMember() { return {kFloat, 0, 1}; }

TEST_F(ProbeTest, ExportsDescribeOnlyIndexZeroAndMakeOnlyIndexZeroKindOne) {
    ModuleProperties props;
    // Fills the struct with a known byte so that a write by the refused call shows in the
    // comparison below.
    std::memset(&props, 0x5A, sizeof props);
    const ModuleProperties untouched = props;
    EXPECT_EQ(library->getModuleProperties(1, &props), 0);
    EXPECT_EQ(props.flags, 2230);
    // Only the bytes in front of flags are compared, since a refused index does write flags.
    EXPECT_EQ(std::memcmp(&props, &untouched, offsetof(ModuleProperties, flags)), 0);
    EXPECT_EQ(library->getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.name, "framework probe");

    // Each pair breaks one condition: index 0 comes with kind 2 or 0, and kind 1 comes with index
    // 1 or -1.
    const struct { int32_t index, kind; } refused[] = {{0, 2}, {1, 1}, {-1, 1}, {0, 0}};
    for (const auto& [index, kind] : refused) {
        EXPECT_EQ(library->makeModule(index, kind, nullptr, nullptr), nullptr) << index << "/" << kind;
    }
}

TEST_F(ProbeTest, RecordHoldsMagicVersionHostDataAndTheObjectTheEntriesReceive) {
    auto instance = make();
    const ModuleRecord* record = instance->record();
    EXPECT_EQ(record->magic, 0x4E51507B);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->hostData, instance.get());
    EXPECT_EQ(record->unused16, 0);
    for (int32_t word : record->unused32) EXPECT_EQ(word, 0);
    ASSERT_NE(record->object, nullptr);
    ASSERT_NE(record->dispatcher, nullptr);
    ASSERT_NE(record->process, nullptr);
    ASSERT_NE(record->event, nullptr);

    // The default process function writes nothing to the journal, so one that does must be
    // installed before process can be observed.
    call(*instance, ProbeOperation::SetProcess, 0, static_cast<int32_t>(ProbeProcess::A));
    clearJournal();
    instance->process(0, 4);
    instance->sendEvent(event(ModuleEventType::DataMessage));
    const auto entries = journal();
    ASSERT_EQ(journalEvents(), (std::vector{ProbeEvent::Process, ProbeEvent::DataMessage}));
    // Both entries must be handed record->object; a different pointer here would mean that the
    // host and the entries disagree about which object is served.
    for (const ProbeEntry& entry : entries) EXPECT_EQ(entry.object, record->object);

    auto other = make();
    EXPECT_NE(other->record()->object, record->object);
}

TEST_F(ProbeTest, DispatcherIgnoresUnhandledOpcodesWithAnswerZero) {
    describe({floatMember()});
    // Both ends of the int32 range, some negative values and gaps among the small numbers.
    for (int32_t opcode : {INT_MIN, -1000, -1, 4, 5, 7, 9, 10, 11, 14, 15, 22, INT_MAX}) {
        // A new instance for each opcode keeps the effect of one from showing up under the next.
        auto instance = make();
        instance->open();
        clearJournal();
        instance->clearRequests();
        PinProperties props{};
        // The arguments differ from the defaults on purpose: an opcode taken for SetSampleRate
        // would leave 3.5 instead of 44100, one taken for SetBlockSize 7 instead of 1024.
        EXPECT_EQ(instance->dispatchRaw(opcode, 0, 7, &props, 3.5f), 0) << opcode;
        EXPECT_TRUE(journal().empty()) << opcode;
        EXPECT_TRUE(instance->requests().empty()) << opcode;
        float rate = 0.0f;
        call(*instance, ProbeOperation::SampleRate, 0, 0, 0, &rate);
        EXPECT_EQ(rate, 44100.0f) << opcode;
        EXPECT_EQ(call(*instance, ProbeOperation::BlockSize), 1024) << opcode;
        EXPECT_EQ(call(*instance, ProbeOperation::PinCount), 1) << opcode;
    }
}

TEST_F(ProbeTest, SampleRateAndBlockSizeDefaultUntilTheHostSetsThem) {
    auto instance = make();
    float rate = 0.0f;
    call(*instance, ProbeOperation::SampleRate, 0, 0, 0, &rate);
    EXPECT_EQ(rate, 44100.0f);
    EXPECT_EQ(call(*instance, ProbeOperation::BlockSize), 1024);

    // The rate travels in the float argument and the block size in the value argument. The other
    // slots hold 9, 9 and 1.0 to show that they have no influence.
    EXPECT_EQ(instance->dispatch(DispatchOpcode::SetSampleRate, 9, 9, nullptr, 48000.0f), 0);
    EXPECT_EQ(instance->dispatch(DispatchOpcode::SetBlockSize, 0, 256, nullptr, 1.0f), 0);
    call(*instance, ProbeOperation::SampleRate, 0, 0, 0, &rate);
    EXPECT_EQ(rate, 48000.0f);
    EXPECT_EQ(call(*instance, ProbeOperation::BlockSize), 256);
}

TEST_F(ProbeTest, GetPinPropertiesAnswersOneOrZeroAndLeavesUnwrittenFieldsAlone) {
    describe({floatMember(), {kInt, kPinFlagHostOnly, 0}});
    auto instance = make();
    ASSERT_EQ(instance->pins().size(), 2u);
    const PinDescription& second = instance->pins()[1];
    EXPECT_EQ(second.props.dataType, kInt);
    EXPECT_EQ(second.props.flags, kPinFlagHostOnly);
    // A description without a member answers a null variable, while the default value, the extra
    // text and the unused words stay as the host filled them.
    EXPECT_EQ(second.props.variable, nullptr);
    EXPECT_FALSE(second.written(second.props.defaultValue));
    EXPECT_FALSE(second.written(second.props.extraText));
    EXPECT_FALSE(second.written(second.props.unused28));
    EXPECT_EQ(instance->pins()[0].props.variable, member(*instance, 0));

    PinProperties props{};
    // Two pins are described, so 2 is the first index past the end; -1 and INT_MAX cover the far
    // sides of the range check.
    for (const auto& [index, answer] : {std::pair{0, 1}, {1, 1}, {2, 0}, {-1, 0}, {INT_MAX, 0}}) {
        EXPECT_EQ(instance->dispatch(DispatchOpcode::GetPinProperties, index, 0, &props), answer) << index;
    }
    // Index 0 is valid, so the answer 0 comes from the null pointer alone, which must not be
    // written through.
    EXPECT_EQ(instance->dispatch(DispatchOpcode::GetPinProperties, 0, 0, nullptr), 0);
}

TEST_F(ProbeTest, HostNoticeAndHostMessageReachTheirOperationsInOrder) {
    struct Case {
        int32_t index;
        std::vector<ProbeEvent> events;
    };
    // Index 3 leads to a second call that carries the index, while 0 and -2 stop after the first.
    // The value 99 sent along must not turn up in place of the index.
    const Case cases[] = {
        {0, {ProbeEvent::HostNotice}},
        {-2, {ProbeEvent::HostNotice}},
        {3, {ProbeEvent::HostNotice, ProbeEvent::HostNoticeValue}},
    };
    auto instance = make();
    for (const Case& c : cases) {
        clearJournal();
        EXPECT_EQ(instance->dispatch(DispatchOpcode::HostNotice, c.index, 99), 0);
        EXPECT_EQ(journalEvents(), c.events) << c.index;
        if (c.events.size() == 2) {
            EXPECT_EQ(journal()[1].a, c.index);
        }
    }

    clearJournal();
    int marker = 0;
    EXPECT_EQ(instance->dispatch(DispatchOpcode::HostMessage, 5, 7, &marker, 2.0f), 0);
    ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::HostMessage});
    EXPECT_EQ(journal()[0].a, 7); // value first,
    EXPECT_EQ(journal()[0].b, 5); // then index,
    EXPECT_EQ(journal()[0].c, reinterpret_cast<intptr_t>(&marker));
}

TEST_F(ProbeTest, CloseCallsCloseBeforeTheDestructorAndAnswersOne) {
    auto instance = make();
    clearJournal();
    EXPECT_EQ(instance->close(), 1);
    // The object must still be whole when its close operation runs, hence the destructor comes
    // second.
    EXPECT_EQ(journalEvents(), (std::vector{ProbeEvent::Close, ProbeEvent::Destroyed}));
}

TEST_F(ProbeTest, ProcessFunctionChangeIsAnnouncedOnlyWhenItReallyChanges) {
    auto instance = make();
    instance->open();
    instance->clearRequests();
    const ProcessEntry initial = instance->record()->process;
    // Returns the running total since clearRequests, not the announcements of this one call, so
    // the expected answers below add up: 0, 1, 1, 2, 3.
    const auto install = [&](ProbeProcess which) {
        call(*instance, ProbeOperation::SetProcess, 0, static_cast<int32_t>(which));
        return instance->count(HostRequest::ProcessFunctionChanged);
    };

    // The default function is already in place, so setting it again must neither announce anything
    // nor alter the record.
    EXPECT_EQ(install(ProbeProcess::Default), 0);
    EXPECT_EQ(instance->record()->process, initial);
    EXPECT_EQ(install(ProbeProcess::A), 1);
    const ProcessEntry entryA = instance->record()->process;
    EXPECT_NE(entryA, initial);
    // Installing A a second time leaves the total at 1.
    EXPECT_EQ(install(ProbeProcess::A), 1);
    EXPECT_EQ(install(ProbeProcess::B), 2);
    EXPECT_NE(instance->record()->process, entryA);

    clearJournal();
    instance->process(3, 16);
    ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::Process});
    // The journal holds which function ran, then the two process arguments, so a stale entry in
    // the record would show up as A here.
    EXPECT_EQ(journal()[0].a, static_cast<int32_t>(ProbeProcess::B));
    EXPECT_EQ(journal()[0].b, 3);
    EXPECT_EQ(journal()[0].c, 16);

    EXPECT_EQ(install(ProbeProcess::Default), 3);
    EXPECT_EQ(instance->record()->process, initial);
    clearJournal();
    instance->process(0, 8);
    // An empty journal is the sign that the default function is back, since both A and B write an
    // entry.
    EXPECT_TRUE(journal().empty());
}

TEST_F(ProbeTest, ProcessFunctionInfoIsOneRecordSharedByEveryInstance) {
    auto first = make();
    auto second = make();
    call(*first, ProbeOperation::SetProcess, 0, static_cast<int32_t>(ProbeProcess::A));
    call(*second, ProbeOperation::SetProcess, 0, static_cast<int32_t>(ProbeProcess::B));

    // The dispatcher answers with an address carried in an intptr_t, which the host casts back.
    const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(first->dispatch(DispatchOpcode::GetProcessFunctionInfo));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->one, 1);
    EXPECT_EQ(info->descriptorSize, static_cast<int32_t>(sizeof(ProcessFunctionDescriptor)));
    EXPECT_EQ(info->zero, 0);
    // Kept aside now, because the query through the second instance below makes the shared record
    // point to another descriptor.
    const ProcessFunctionDescriptor* ofFirst = info->descriptor;
    ASSERT_NE(ofFirst, nullptr);
    EXPECT_EQ(ofFirst->entry, first->record()->process);
    EXPECT_EQ(ofFirst->objectOffset, 0);
    EXPECT_EQ(ofFirst->virtualBaseOffset, 0);
    EXPECT_EQ(ofFirst->virtualTableIndex, 0);

    // Same address as for the first instance: whoever asked last decides which descriptor the
    // record names, so a host has to read it before asking another instance.
    EXPECT_EQ(reinterpret_cast<const ProcessFunctionInfo*>(second->dispatch(DispatchOpcode::GetProcessFunctionInfo)),
              info);
    EXPECT_NE(info->descriptor, ofFirst);
    EXPECT_EQ(info->descriptor->entry, second->record()->process);
    EXPECT_NE(info->descriptor->entry, first->record()->process);

    // The record names the instance's own descriptor, so it follows later switches.
    call(*second, ProbeOperation::SetProcess, 0, static_cast<int32_t>(ProbeProcess::A));
    EXPECT_EQ(info->descriptor->entry, second->record()->process);
}

TEST_F(ProbeTest, DataMessageHandsOverTheLow16BitsUnsigned) {
    // Only the low 16 bits count and they are not sign-extended: 0xABCD1234 gives 0x1234, -1 gives
    // 65535, 0x8000 gives 32768 rather than -32768, and 0x10000 gives 0.
    const struct { int32_t intParam2; intptr_t shortWord; } cases[] = {
        {0x1234, 0x1234},  {static_cast<int32_t>(0xABCD1234), 0x1234}, {-1, 0xFFFF},
        {0x8000, 0x8000},  {0x10000, 0},
    };
    auto instance = make();
    for (const auto& c : cases) {
        clearJournal();
        instance->sendEvent(event(ModuleEventType::DataMessage, -5, c.intParam2, 0, 77));
        ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::DataMessage});
        // The helper's last argument, 77, arrives first, followed by the first int parameter and
        // the shortened second one.
        EXPECT_EQ(journal()[0].a, 77);
        EXPECT_EQ(journal()[0].b, -5);
        EXPECT_EQ(journal()[0].c, c.shortWord) << std::hex << c.intParam2;
    }
}

TEST_F(ProbeTest, DelayedCallRunsTheNamedOperationAndAddDelayedCallQueuesIt) {
    auto instance = make();
    // The test cannot name a function inside the probe, so the probe hands out the entry as an
    // integer, which then travels in the event's pointer parameter.
    const intptr_t entry = call(*instance, ProbeOperation::DelayedTargetEntry);
    ASSERT_NE(entry, 0);
    clearJournal();
    instance->sendEvent(event(ModuleEventType::DelayedCall, 0, 0, entry));
    ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::DelayedCall});
    EXPECT_EQ(journal()[0].object, instance->record()->object);

    // The call only queues: 321 becomes the time stamp of an event that the host stores, and
    // nothing runs until the host sends that event back.
    EXPECT_EQ(call(*instance, ProbeOperation::AddDelayedCall, 0, 321), 0);
    ASSERT_EQ(instance->addedEvents().size(), 1u);
    const ModuleEvent queued = instance->addedEvents()[0];
    EXPECT_EQ(queued.timeStamp, 321);
    EXPECT_EQ(queued.eventType, static_cast<int32_t>(ModuleEventType::DelayedCall));
    EXPECT_EQ(queued.intParam1, 0);
    EXPECT_EQ(queued.intParam2, 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(queued.ptrParam), entry);
    EXPECT_EQ(queued.reserved, 0);
    clearJournal();
    // The stored event goes back unchanged, which shows that what the module queued is complete
    // enough to be run.
    instance->sendEvent(queued);
    EXPECT_EQ(journalEvents(), std::vector{ProbeEvent::DelayedCall});

    // A delayed call without an entry names nothing to call.
    clearJournal();
    instance->sendEvent(event(ModuleEventType::DelayedCall));
    EXPECT_TRUE(journal().empty());
}

TEST_F(ProbeTest, UnknownEventTypesAreIgnored) {
    describe({floatMember()});
    auto instance = make();
    instance->open();
    for (int32_t type : {1, 3, 20, 22, -1, INT_MAX}) {
        clearJournal();
        instance->clearRequests();
        // Read as a status event, these fields would mean state 1 for pin 0, which would call the
        // module and leave a journal entry.
        instance->sendEvent({0, type, 1, 1, nullptr, 0});
        EXPECT_TRUE(journal().empty()) << type;
        EXPECT_TRUE(instance->requests().empty()) << type;
        EXPECT_EQ(pinView(*instance, 0)->state, 0) << type;
    }
}

TEST_F(ProbeTest, WithoutHostCallbackEveryRequestAnswersZero) {
    describe({floatMember(), {kSampleBuffer, kPinFlagAutoDuplicate, 0}});
    // Taken before make and compared as a difference, so entries already in that list do not
    // matter.
    const size_t foreignBefore = foreignRequests().size();
    auto instance = make(withoutCallback());
    clearJournal();
    instance->open();
    EXPECT_EQ(call(*instance, ProbeOperation::PinCount), 0);
    // The pin count request answers 0, so no description gets a pin: the walk stops at 0 and then
    // asks for the one before it, -1.
    EXPECT_EQ(askedDescriptions(), (std::vector{0, -1}));
    EXPECT_FALSE(pinView(*instance, 0));

    const ProcessEntry initial = instance->record()->process;
    call(*instance, ProbeOperation::SetProcess, 0, static_cast<int32_t>(ProbeProcess::A));
    // The switch itself must not depend on the host; only its announcement goes nowhere.
    EXPECT_NE(instance->record()->process, initial);
    clearJournal();
    instance->process(0, 4);
    EXPECT_EQ(journalEvents(), std::vector{ProbeEvent::Process});

    EXPECT_EQ(call(*instance, ProbeOperation::AddDelayedCall, 0, 5), 0);
    clearJournal();
    // No pins were made, so even pin 0 lies outside the array and the event is dropped.
    instance->sendPinStatus(0, PinState::Running);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(instance->requests().empty());
    EXPECT_EQ(foreignRequests().size(), foreignBefore);
}

TEST_F(ProbeTest, SecondOpenReleasesThePinsAndBuildsThemAgain) {
    describe({floatMember(), {kSampleBuffer, kPinFlagAutoDuplicate, 0}});
    auto instance = make(hostPins(3));
    instance->open();
    // Puts pin 1 into a state other than 0, so that the zero found after the second open proves
    // that the pins were built anew.
    instance->sendPinStatus(1, PinState::Running);
    ASSERT_EQ(pinView(*instance, 1)->state, 2);

    clearJournal();
    instance->clearRequests();
    instance->open();
    EXPECT_EQ(instance->count(HostRequest::GetPinCount), 1);
    // Pin 1 and its duplicate, pin 2, each ask for a buffer; the float pin 0 needs none.
    EXPECT_EQ(instance->count(HostRequest::GetPinBuffer), 2);
    // Descriptions 0 and 1 are taken, 2 is refused, and 1 is asked again for its auto-duplicate
    // flag. A second open repeats the whole walk rather than reusing earlier answers.
    EXPECT_EQ(askedDescriptions(), (std::vector{0, 1, 2, 1}));
    EXPECT_EQ(call(*instance, ProbeOperation::PinCount), 3);
    for (int32_t pin = 0; pin < 3; ++pin) {
        const auto view = pinView(*instance, pin);
        ASSERT_TRUE(view) << pin;
        EXPECT_EQ(view->state, 0) << pin;
        EXPECT_EQ(view->index, pin);
    }
    clearJournal();
    instance->sendPinStatus(2, PinState::Once);
    ASSERT_EQ(journalEvents(), std::vector{ProbeEvent::PinStateChange});
    // Pin 2 exists only as a duplicate, yet it reports its own index to the module.
    EXPECT_EQ(journal()[0].a, 2);
    EXPECT_EQ(instance->close(), 1);
}

} // namespace
