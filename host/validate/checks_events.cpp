// SPDX-License-Identifier: MIT
// events.* and requests.*: what the event entry does with every event, what the
// module tells the host about its outputs, and where host requests come from.
#include "checks.hpp"
#include "rig.hpp"

#include "host/child/call_ring.hpp"

#include <algorithm>
#include <climits>
#include <map>

namespace {

// Drives the event entry with valid and invalid events, and tallies the host requests that an
// instance sends. The event checks work alike: name the current case with setWhere, send the
// event, then process a block so that its effect reaches the process function too. The request
// check runs a whole instance life first and reads the recorded requests afterwards.
const PinState kStates[] = {PinState::Stopped, PinState::Once, PinState::Running};

const char* stateName(PinState state) {
    return state == PinState::Stopped ? "Stopped" : state == PinState::Once ? "Once" : "Running";
}

void processBlock(Rig& rig) {
    // 64 samples is also the block size these checks pass to rig.start.
    rig.fillInputs(0, 64);
    rig.process(0, 64);
}

} // namespace

void checkEventsPinStates(CheckContext& context) {
    Rig rig(context);
    rig.start(44100.0f, 64, Setting{});
    for (const RigPin& pin : rig.pins()) {
        for (PinState state : kStates) {
            // Set before the event is sent, so that where() already names this pin and state
            // during the calls that follow.
            context.setWhere("pin " + std::to_string(pin.hostPin) + " '" + pin.name + "' " + stateName(state));
            rig.instance().sendPinStatus(pin.hostPin, state);
            processBlock(rig);
        }
    }
    rig.instance().close();
}

namespace {

bool reportsOutputState(const HostRequestRecord& request, const std::vector<RigPin>& pins) {
    if (!request.is(HostRequest::TransmitPinStatus) || request.index < 0 ||
        request.index >= static_cast<int32_t>(pins.size())) {
        return false;
    }
    const PinRole role = pins[static_cast<size_t>(request.index)].role;
    return role == PinRole::BufferOutput || role == PinRole::ValueOutput;
}

} // namespace

// The host learns only from the module that an output's stream started, stopped or
// changed once, and passes it on to the modules downstream: without a report after
// an input's change, they never see its stream start.
void checkOutputStates(CheckContext& context) {
    Rig rig(context);
    const std::vector<RigPin>& pins = rig.pins();
    if (std::none_of(pins.begin(), pins.end(), [](const RigPin& pin) { return !isInput(pin) && pin.role != PinRole::Other; })) {
        rig.instance().close();
        return context.skip("the module has no output pins");
    }
    rig.start(44100.0f, 64, Setting{});
    processBlock(rig);
    int changes = 0;
    std::vector<std::string> unreported;
    for (const RigPin& pin : pins) {
        if (!isInput(pin) || pin.hostPin >= rig.instance().hostPinCount()) continue;
        for (PinState state : {PinState::Once, PinState::Running, PinState::Stopped}) {
            const size_t before = rig.instance().requests().size();
            rig.instance().sendPinStatus(pin.hostPin, state);
            processBlock(rig);
            const auto& requests = rig.instance().requests();
            ++changes;
            if (std::none_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                             [&](const HostRequestRecord& request) { return reportsOutputState(request, pins); })) {
                unreported.push_back("pin " + std::to_string(pin.hostPin) + " '" + pin.name + "' " + stateName(state));
            }
        }
    }
    rig.instance().close();
    if (unreported.empty()) return;
    std::string list;
    for (size_t i = 0; i < std::min<size_t>(unreported.size(), 4); ++i) list += (i == 0 ? "" : ", ") + unreported[i];
    if (unreported.size() > 4) list += ", ...";
    const std::string text = "reported no output's state (TransmitPinStatus) in the event call or the process call "
                             "after " + std::to_string(unreported.size()) + " of " + std::to_string(changes) +
                             " input state changes (" + list + "), so a host cannot tell the modules downstream that "
                             "its stream started or stopped";
    context.report(context.level() == Level::Strict ? Status::Fail : Status::Warn, context.id(), text);
}

void checkEventsInvalid(CheckContext& context) {
    Rig rig(context);
    rig.start(44100.0f, 64, Setting{});
    // Pins count from 0, so count itself is the first index past the end.
    const int32_t count = rig.instance().hostPinCount();
    auto send = [&](const std::string& where, ModuleEvent event) {
        context.setWhere(where);
        // event is a by-value copy, so the stamp replaces the 0 in the caller's initializer.
        event.timeStamp = rig.instance().sampleClock();
        rig.instance().sendEvent(event);
        processBlock(rig);
    };
    // Widening through intptr_t keeps the sign, so pin -1 becomes a pointer with all bits set.
    auto pinIndex = [](int32_t pin) { return reinterpret_cast<void*>(static_cast<intptr_t>(pin)); };
    for (int32_t pin : {-1, count, count + 7, 1 << 20, INT_MAX}) {
        send("PinStatus for invalid pin " + std::to_string(pin), {0, 0, static_cast<int32_t>(PinState::Once), 0, pinIndex(pin), 0});
    }
    for (const RigPin& pin : rig.pins()) {
        for (int32_t state : {-1, 3, 99, INT_MIN}) {
            send("pin " + std::to_string(pin.hostPin) + " state " + std::to_string(state),
                 {0, 0, state, 0, pinIndex(pin.hostPin), 0});
        }
    }
    for (int32_t type : {1, 3, 4, 20, 22, 100, -1, INT_MAX}) {
        // Braced initializers are evaluated left to right, so the two random draws keep their
        // order and a seed repeats the same events.
        send("event type " + std::to_string(type), {0, type, static_cast<int32_t>(context.random()()),
                                                     static_cast<int32_t>(context.random()()), nullptr, 0});
    }
    send("DataMessage", {0, static_cast<int32_t>(ModuleEventType::DataMessage), 0x12345678, 0x7FFFABCD, nullptr, 0});
    rig.instance().close();
}

void checkRequests(CheckContext& context) {
    HostOptions options;
    options.callWhileAsleep = true;
    Rig rig(context, options);
    exerciseInstance(rig);
    std::map<std::string, int> seen;
    for (const HostRequestRecord& request : rig.instance().requests()) {
        const char* name = requestName(request.opcode);
        // requestName gives null for an unknown opcode, which is then listed by number. Two
        // requests named X end up as "X x2" in the summary.
        ++seen[name != nullptr ? name : "request " + std::to_string(request.opcode)];
    }
    if (!foreignRequests().empty()) {
        context.fail(std::to_string(foreignRequests().size()) + " requests came with a record no instance owns");
    }
    std::string summary;
    for (const auto& [what, times] : seen) summary += (summary.empty() ? "" : ", ") + what + " x" + std::to_string(times);
    context.note(summary.empty() ? "no host requests" : summary);
}
