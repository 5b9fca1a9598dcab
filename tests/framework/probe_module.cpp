// SPDX-License-Identifier: MIT
#include "probe_module.hpp"

namespace {
// Answers pin queries from the shared descriptions and journals the framework's calls into the
// module. Every entry goes through note into this single state, so entries of several instances
// interleave in call order and are told apart by their object pointer. The process function can be
// swapped while the module lives, and each replacement journals which one ran.
ProbeState sharedState = {};
const char* const kPinNames[kProbeMaxDescriptions] = {"p0", "p1", "p2",  "p3",  "p4",  "p5",  "p6",  "p7",
                                                      "p8", "p9", "p10", "p11", "p12", "p13", "p14", "p15"};
} // namespace

ProbeState& sharedProbeState() { return sharedState; }

// The base is constructed first, so initialProcess captures the function it installed, which
// installProcess later restores for Default.
ProbeModule::ProbeModule(HostCallback callback, void* hostData) noexcept
    : NQModule_base(callback, hostData), initialProcess(getProcessFunction()) {}

// The journal is static and outlives the module, so this entry can still be read after the object
// is gone.
ProbeModule::~ProbeModule() { note(ProbeEvent::Destroyed); }

void ProbeModule::note(ProbeEvent event, int32_t a, int32_t b, intptr_t c) {
    ProbeState& state = sharedProbeState();
    // A full journal drops new entries and keeps the earliest 512, so journalLength never passes
    // the end of the array.
    if (state.journalLength == kProbeJournalCapacity) return;
    state.journal[state.journalLength++] = {event, a, b, c, static_cast<NQModule_base*>(this)};
}

void ProbeModule::onPinStateChange(NQPin& pin) { note(ProbeEvent::PinStateChange, pin.index, pin.state); }
void ProbeModule::close() { note(ProbeEvent::Close); }
void ProbeModule::onHostNotice() { note(ProbeEvent::HostNotice); }
void ProbeModule::onHostNoticeValue(int32_t value) { note(ProbeEvent::HostNoticeValue, value); }

void ProbeModule::onDataMessage(int32_t timeStamp, int32_t dataWord, uint16_t shortWord) {
    note(ProbeEvent::DataMessage, timeStamp, dataWord, shortWord);
}

void ProbeModule::onHostMessage(int32_t value, int32_t index, void* ptr) {
    note(ProbeEvent::HostMessage, value, index, reinterpret_cast<intptr_t>(ptr));
}

bool ProbeModule::getPinProperties(int32_t index, PinProperties* props) {
    // Noted before the range check, so refused queries are journaled too: with 2 descriptions,
    // index 2 is recorded and then answered false.
    note(ProbeEvent::GetPinProperties, index);
    const ProbeState& state = sharedProbeState();
    // The last test protects members and kPinNames even if descriptionCount is set above the array
    // size.
    if (index < 0 || index >= state.descriptionCount || index >= kProbeMaxDescriptions) return false;
    const ProbeDescription& description = state.descriptions[index];
    props->variable = description.bindsMember != 0 ? &members[index] : nullptr;
    props->direction = kPinDirectionInput;
    props->dataType = description.dataType;
    props->name = kPinNames[index];
    props->flags = description.flags;
    return true;
}

void ProbeModule::installProcess(ProbeProcess which) {
    switch (which) {
    case ProbeProcess::Default: setProcessFunction(initialProcess); break;
    case ProbeProcess::A: setProcessFunction(processFunctionOf<&ProbeModule::processA>()); break;
    case ProbeProcess::B: setProcessFunction(processFunctionOf<&ProbeModule::processB>()); break;
    }
}

void ProbeModule::delayedTarget() { note(ProbeEvent::DelayedCall); }

void ProbeModule::processA(int32_t bufferOffset, int32_t sampleFrames) {
    note(ProbeEvent::Process, static_cast<int32_t>(ProbeProcess::A), bufferOffset, sampleFrames);
}

void ProbeModule::processB(int32_t bufferOffset, int32_t sampleFrames) {
    note(ProbeEvent::Process, static_cast<int32_t>(ProbeProcess::B), bufferOffset, sampleFrames);
}
