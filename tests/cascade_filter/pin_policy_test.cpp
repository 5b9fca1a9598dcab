// SPDX-License-Identifier: MIT
// What a pin state change does, pin by pin, with the input streaming or not: the
// output report, every process-function notification, the function left
// installed, and which memories and cached control values it resets.
#include "korvane_host.hpp"

#include <cmath>

namespace {

using namespace korvane;

// Infers what a pin change did inside the module from the installed process entry, the requests
// sent and the sound. learnEntries names the three entries, and ringingInstance supplies a filter
// with full memories and a cached low-pass design. After the change, resumeFiltering brings the
// filter back; a silent input then shows whether the memories were cleared, and long DC shows
// whether the design was redone. Silence must come first, since DC refills the memories.
constexpr int32_t kLength = 4096;
constexpr float kCutoff = 100.0f; // 1000 Hz in Hz/Q mode
constexpr float kResonance = 0.1f;

// Held only for comparison: an entry learned from one instance must equal the one installed in
// another of the same library.
struct Entries {
    ProcessEntry waiting, filter, tail;
};

// An instance that has filtered noise as a low-pass, so every memory holds something.
std::unique_ptr<ModuleInstance> ringingInstance() {
    auto instance = openInstance();
    if (!instance) return nullptr;
    // The controls are filled for the whole buffer though only 256 samples run here, because
    // settledDcOutput later processes all kLength of them.
    fill(*instance, Cutoff, kCutoff, kLength);
    fill(*instance, Resonance, kResonance, kLength);
    const std::vector<float> signal = noise(256, 7);
    std::copy(signal.begin(), signal.end(), instance->buffer(Input));
    instance->sendPinStatus(Input, PinState::Running);
    instance->process(0, 256);
    return instance;
}

// The three entries, learned from the transitions that only they can be.
Entries learnEntries() {
    auto instance = openInstance();
    const ProcessEntry waiting = instance->record()->process;
    auto ringing = ringingInstance();
    const ProcessEntry filter = ringing->record()->process;
    ringing->sendPinStatus(Input, PinState::Stopped);
    const ProcessEntry tail = ringing->record()->process;
    return {waiting, filter, tail};
}

// Puts processFilter in charge without touching memories or cached controls.
void resumeFiltering(ModuleInstance& instance) {
    // Input comes first: a Cutoff change while the input is stopped would end in the tail entry,
    // not the filter. Neither pin resets anything, as the rows below confirm.
    instance.sendPinStatus(Input, PinState::Running);
    instance.sendPinStatus(Cutoff, PinState::Running);
}

bool outputIsSilent(ModuleInstance& instance, int32_t count) {
    fill(instance, Input, 0.0f, count);
    instance.process(0, count);
    for (int32_t i = 0; i < count; ++i) {
        if (instance.buffer(Output)[i] != 0.0f) return false;
    }
    return true;
}

// Long DC through the cascade: about 1 through the low-pass, about 0 through the high-pass.
float settledDcOutput(ModuleInstance& instance) {
    fill(instance, Input, 1.0f, kLength);
    instance.process(0, kLength);
    return instance.buffer(Output)[kLength - 1];
}

TEST(PinPolicy, EachPinChangeReportsInstallsAndResetsAsItsRowSays) {
    const Entries entries = learnEntries();
    ASSERT_NE(entries.waiting, entries.filter);
    ASSERT_NE(entries.waiting, entries.tail);
    ASSERT_NE(entries.filter, entries.tail);

    struct Row {
        int32_t pin;
        bool clearsMemories, redesigns;
    };
    // GainCompensation is the row that separates the two effects: the old ringing goes on, but the
    // new design picks up the high-pass set below.
    const Row rows[] = {{Input, false, false},           {Cutoff, false, false},    {Resonance, false, false},
                        {FilterType, true, true},        {GainCompensation, false, true},
                        {FilterStages, true, true},      {Output, false, false},    {InputMode, true, true}};
    for (bool streaming : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "pin " << row.pin << (streaming ? " streaming" : " stopped"));
            auto instance = ringingInstance();
            ASSERT_TRUE(instance);
            ASSERT_EQ(instance->record()->process, entries.filter);
            if (!streaming) instance->sendPinStatus(Input, PinState::Stopped);
            instance->setList(FilterType, 1); // high-pass, noticed only by a redesign
            // An arbitrary clock value that the report must carry back, which shows that the
            // module asked for the clock before reporting.
            instance->setSampleClock(777);
            instance->clearRequests();

            // In the stopped rounds the Input row repeats Stopped, because Running would start the
            // stream again.
            instance->sendPinStatus(row.pin, row.pin == Input && !streaming ? PinState::Stopped : PinState::Running);

            const bool installsFilter = row.pin == Cutoff || row.pin == Resonance;
            // The requests add up in order: a running input with FilterType sends three, a running
            // input with Cutoff four, and a stopped input with Cutoff five, ending in the tail.
            std::vector<int32_t> expected = {int32_t(HostRequest::GetSampleClock), int32_t(HostRequest::TransmitPinStatus),
                                             int32_t(HostRequest::ProcessFunctionChanged)};
            if (installsFilter) expected.push_back(int32_t(HostRequest::ProcessFunctionChanged));
            if (!streaming) expected.push_back(int32_t(HostRequest::ProcessFunctionChanged));
            std::vector<int32_t> sent;
            for (const HostRequestRecord& r : instance->requests()) sent.push_back(r.opcode);
            EXPECT_EQ(sent, expected);
            const HostRequestRecord& report = instance->requests()[1];
            EXPECT_EQ(report.index, Output);
            EXPECT_EQ(report.value, int32_t(streaming ? PinState::Running : PinState::Once));
            EXPECT_EQ(report.ptr, 777);
            const ProcessEntry installed = !streaming ? entries.tail : installsFilter ? entries.filter : entries.waiting;
            EXPECT_EQ(instance->record()->process, installed);

            resumeFiltering(*instance);
            EXPECT_EQ(outputIsSilent(*instance, 64), row.clearsMemories);
            const float dc = settledDcOutput(*instance);
            EXPECT_NEAR(dc, row.redesigns ? 0.0f : 1.0f, 1e-3f);
        }
    }
}

TEST(PinPolicy, ARedesignWaitsWhileBothControlsAreExactlyZero) {
    auto instance = ringingInstance();
    ASSERT_TRUE(instance);
    fill(*instance, Cutoff, 0.0f, kLength);
    fill(*instance, Resonance, 0.0f, kLength);
    instance->setList(FilterType, 1);
    instance->sendPinStatus(FilterType, PinState::Running);
    resumeFiltering(*instance);
    EXPECT_NEAR(settledDcOutput(*instance), 1.0f, 1e-3f); // still the low-pass
    // Nonzero controls release the waiting redesign with no further pin change, and the high-pass
    // takes over.
    fill(*instance, Cutoff, kCutoff, kLength);
    fill(*instance, Resonance, kResonance, kLength);
    EXPECT_NEAR(settledDcOutput(*instance), 0.0f, 1e-3f);
}

TEST(PinPolicy, AStoppedInputSleepsAfterTheBlockSizeReadAtTheChange) {
    HostOptions options;
    options.callWhileAsleep = true;
    auto instance = openInstance(44100.0f, options);
    ASSERT_TRUE(instance);
    // Set after the instance is open, so 512 counts only if the module reads the block size at the
    // Cutoff change below.
    instance->setBlockSize(512);
    instance->sendPinStatus(Cutoff, PinState::Running);
    EXPECT_EQ(instance->reportedState(Output), int32_t(PinState::Once));
    instance->clearRequests();
    // 511 samples leave the count one short of 512; the single sample after them must bring
    // exactly one Sleep.
    instance->process(0, 511);
    EXPECT_EQ(instance->count(HostRequest::Sleep), 0);
    instance->process(511, 1);
    EXPECT_EQ(instance->count(HostRequest::Sleep), 1);
}

} // namespace
