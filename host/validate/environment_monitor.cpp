// SPDX-License-Identifier: MIT
#include "environment_monitor.hpp"

#include "host/child/call_ring.hpp"
#include "host/interposition/call_hooks.hpp"
#include "host/library/code_site.hpp"

#include "abi/codes.hpp"
#include "abi/module_record.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

namespace {

// In this file only allowedFrom asks this. The counters in leave are reported whatever the kind of
// call, so this test does not gate them.
bool countsRealtime(BoundaryCall call) { return call == BoundaryCall::Process || call == BoundaryCall::Event; }

// The kind is compared first because field a means something else in other calls: in a host
// request it holds the request number, which could equal an opcode.
bool isDispatch(const BoundaryCallRecord& call, DispatchOpcode opcode) {
    return call.call == BoundaryCall::Dispatch && call.a == static_cast<int32_t>(opcode);
}

// Pads to at least four digits, so 0x37f prints as 0x037f. A full 32-bit value takes eight digits,
// 11 bytes with prefix and terminator, which still fits the buffer.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// A null second argument only queries the locale. The name is copied into a string because a later
// setlocale call may overwrite the storage it points to.
std::string currentLocale() {
    const char* name = std::setlocale(LC_ALL, nullptr);
    return name != nullptr ? name : "";
}

// Which requests an entry may send: open learns its pins and installs its first
// process function; process and event calls report, switch and sleep; close and
// every other call send nothing.
bool allowedFrom(const BoundaryCallRecord& entry, HostRequest request) {
    switch (request) {
    case HostRequest::GetPinCount:
    case HostRequest::GetPinBuffer: return isDispatch(entry, DispatchOpcode::Open);
    case HostRequest::ProcessFunctionChanged:
        return isDispatch(entry, DispatchOpcode::Open) || countsRealtime(entry.call);
    // Narrower than the group below: an event call may not send Sleep.
    case HostRequest::Sleep: return entry.call == BoundaryCall::Process;
    case HostRequest::TransmitPinStatus:
    case HostRequest::TransmitPinNotice:
    case HostRequest::GetSampleClock:
    case HostRequest::GetPinBufferStartClock:
    case HostRequest::QueryPin:
    case HostRequest::AddEvent: return countsRealtime(entry.call);
    }
    // Reached for request numbers outside the cases above, since checkRequest casts a raw integer
    // to the enum.
    return false;
}

} // namespace

bool rules::isRealtime(const std::string& rule) { return rule == kAllocation || rule == kLock || rule == kThread; }

// Holds one entry for each rule id this monitor reports under. The list is built on the first
// call, and the reference stays valid until the program ends.
const std::vector<RuleInfo>& environmentRules() {
    static const std::vector<RuleInfo> list = {
        {rules::kAllocation, "no allocation or release of memory in a process or event call"},
        {rules::kLock, "no lock, wait or sleep in a process or event call"},
        {rules::kThread, "no thread started in a process or event call"},
        {rules::kFpControl, "x87 control word and MXCSR control bits unchanged across every entry call"},
        {rules::kLocale, "locale unchanged across every entry call"},
        {rules::kDenormal, "no process call raises the denormal-operand flag"},
        {rules::kProcessSwitch, "every process-function change announced, no announcement without one"},
        {rules::kRequestRecord, "every host request carries the calling instance's own record"},
        {rules::kRequestContext, "each host request comes only from an entry that may send it"},
    };
    return list;
}

// The context and the ring are borrowed and must outlive the monitor. The ring may be null, which
// only turns off the recording.
EnvironmentMonitor::EnvironmentMonitor(CheckContext& checkContext, CallRing* callRing)
    : context(checkContext), ring(callRing) {
    watchEntries(WatchedEntries::AudioPath);
    setBoundaryObserver(this);
}

// Undoes the constructor in reverse order, so that no boundary call reaches the monitor once it is
// gone.
EnvironmentMonitor::~EnvironmentMonitor() {
    setBoundaryObserver(nullptr);
    watchEntries(WatchedEntries::None);
}

// Linear search by address. The result points into the vector, so it is good only until the next
// push_back or erase. Null is not stored as a record, so looking it up finds nothing.
EnvironmentMonitor::KnownRecord* EnvironmentMonitor::known(const void* record) {
    for (KnownRecord& entry : records) {
        if (entry.record == record) return &entry;
    }
    return nullptr;
}

std::string EnvironmentMonitor::describe(const BoundaryCallRecord& call) const {
    const std::string text = describeCall(RingEntry{static_cast<int32_t>(call.call), call.a, call.b, call.c, call.number});
    return text + context.at();
}

void EnvironmentMonitor::enter(const BoundaryCallRecord& call) {
    if (ring != nullptr) ring->push(call);
    // The call hooks learn of the boundary after this monitor's own work on the way
    // in and before it on the way out, so that the work is not counted.
    if (call.call == BoundaryCall::HostRequest) {
        // Here the hooks go first: a request passes from the module into the host, and
        // checkRequest builds strings that must not be charged to the module.
        enterBoundaryCall(call);
        checkRequest(call);
        return;
    }
    // Only the outermost entry is measured. An entry nested in it takes depth from 1 to 2 and its
    // leave takes it back to 1; the checks run when the outer leave reaches 0. Host requests do
    // not touch depth.
    if (depth++ > 0) return enterBoundaryCall(call);
    outer = call;
    if (ring != nullptr) {
        // The serial is raised before the release store of moduleDepth, so a reader that loads the
        // 1 with acquire ordering also sees the new serial.
        __atomic_fetch_add(&ring->callSerial, 1u, __ATOMIC_RELAXED);
        __atomic_store_n(&ring->moduleDepth, 1, __ATOMIC_RELEASE);
    }
    // The first entry with a record stores its current process pointer as the baseline, so a
    // function installed during that same call already counts as a switch. A close is left out
    // because leave drops the record anyway.
    if (call.record != nullptr && known(call.record) == nullptr && !isDispatch(call, DispatchOpcode::Close)) {
        records.push_back({call.record, reinterpret_cast<const void*>(
                                            static_cast<const ModuleRecord*>(call.record)->process)});
    }
    localeBefore = currentLocale();
    before = readFpControl();
    // The flags are sticky, so one left from earlier would be blamed on this call. Only status
    // bits are cleared, so the control bits saved in before stay valid.
    if (call.call == BoundaryCall::Process) clearDenormalFlags();
    // The result is thrown away on purpose: this zeroes the counters just before the module runs.
    takeCallCounts();
    enterBoundaryCall(call);
}

void EnvironmentMonitor::leave(const BoundaryCallRecord& call) {
    leaveBoundaryCall(call);
    if (call.call == BoundaryCall::HostRequest || --depth > 0) return;
    const FpControlState after = readFpControl();
    const uint16_t x87Status = readX87Status();
    const CallCounts counts = takeCallCounts();
    if (ring != nullptr) __atomic_store_n(&ring->moduleDepth, 0, __ATOMIC_RELEASE);

    if (counts.allocations > 0) sight(rules::kAllocation, counts.firstCallerOf(CallFamily::Allocation), call);
    if (counts.locks > 0) sight(rules::kLock, counts.firstCallerOf(CallFamily::Lock), call);
    if (counts.threads > 0) sight(rules::kThread, counts.firstCallerOf(CallFamily::Thread), call);
    if (call.call == BoundaryCall::Process && (after.mxcsr & kMxcsrDenormalFlag) != 0) {
        context.report(Status::Fail, rules::kDenormal, describe(call) + " raised the denormal-operand flag of MXCSR");
    }
    if (call.call == BoundaryCall::Process && (x87Status & kX87DenormalFlag) != 0) {
        context.report(Status::Fail, rules::kDenormal, describe(call) + " raised the denormal-operand flag of the x87 unit");
    }
    if (!sameControl(before, after)) {
        context.report(Status::Fail, rules::kFpControl,
                       describe(call) + " changed the control state: x87 " + hex(before.x87Control) + " -> " +
                           hex(after.x87Control) + ", MXCSR " + hex(before.mxcsr & kMxcsrControlBits) + " -> " +
                           hex(after.mxcsr & kMxcsrControlBits));
    }
    // Restore, so that one change is reported once and later calls run as the host set them.
    FpControlState restored = before;
    restored.mxcsr = (before.mxcsr & kMxcsrControlBits) | (after.mxcsr & kMxcsrStatusBits);
    writeFpControl(restored);
    if (currentLocale() != localeBefore) {
        context.report(Status::Fail, rules::kLocale, describe(call) + " changed the locale from '" + localeBefore +
                                                         "' to '" + currentLocale() + "'");
        std::setlocale(LC_ALL, localeBefore.c_str());
    }
    if (isDispatch(call, DispatchOpcode::Close)) {
        std::erase_if(records, [&](const KnownRecord& entry) { return entry.record == call.record; });
    } else if (KnownRecord* entry = known(call.record)) {
        const void* process = reinterpret_cast<const void*>(static_cast<const ModuleRecord*>(call.record)->process);
        if (process != entry->process && context.expectAnnouncements) {
            context.report(Status::Fail, rules::kProcessSwitch,
                           describe(call) + " replaced ModuleRecord.process without ProcessFunctionChanged");
            entry->process = process;
        }
    }
}

void EnvironmentMonitor::sight(const char* rule, const void* caller, const BoundaryCallRecord& call) {
    auto described = std::find_if(sites.begin(), sites.end(), [&](const auto& entry) { return entry.first == caller; });
    if (described == sites.end()) described = sites.insert(sites.end(), {caller, describeCodeSite(codeSiteOf(caller))});
    auto seen = std::find_if(sightings.begin(), sightings.end(), [&](const Sighting& sighting) {
        return sighting.rule == rule && sighting.site == described->second;
    });
    if (seen == sightings.end()) seen = sightings.insert(sightings.end(), {rule, described->second, describe(call), 0});
    ++seen->calls;
}

void EnvironmentMonitor::reportRealtime() {
    for (const Sighting& sighting : sightings) {
        const std::string what = sighting.rule == rules::kAllocation ? "allocated or freed memory"
                                 : sighting.rule == rules::kLock     ? "locked, waited or slept"
                                                                     : "started a thread";
        const std::string calls = sighting.calls == 1 ? "1 process or event call: "
                                                      : std::to_string(sighting.calls) + " process or event calls, the first ";
        context.report(Status::Fail, sighting.rule,
                       what + " from " + sighting.site + ", in " + calls + sighting.firstCall, sighting.site);
    }
    sightings.clear();
}

void EnvironmentMonitor::checkRequest(const BoundaryCallRecord& request) {
    const char* name = requestName(request.a);
    const std::string what = name != nullptr ? name : "unknown request " + std::to_string(request.a);
    // With no entry in progress, outer is empty or left over from an earlier call, so the checks
    // below would have nothing valid to compare with.
    if (depth == 0) {
        context.report(Status::Fail, rules::kRequestContext, what + " sent outside any entry call");
        return;
    }
    if (request.record != outer.record || outer.record == nullptr) {
        context.report(Status::Fail, rules::kRequestRecord,
                       describe(outer) + " sent " + what + " with a record that is not its own");
    }
    // The null name is tested first, so an unknown number is refused without asking allowedFrom.
    // One request can break this rule and the record rule together, and both are reported.
    if (name == nullptr || !allowedFrom(outer, static_cast<HostRequest>(request.a))) {
        context.report(Status::Fail, rules::kRequestContext, describe(outer) + " sent " + what);
    }
    if (request.a == static_cast<int32_t>(HostRequest::ProcessFunctionChanged)) {
        // The record is read only if its address is already known, so a foreign pointer is not
        // followed. With baseline A, a module that stores B and then announces passes, and leave
        // later finds B equal to B. Announcing before storing is reported here, as the pointer is
        // still A.
        if (KnownRecord* entry = known(request.record)) {
            const void* process =
                reinterpret_cast<const void*>(static_cast<const ModuleRecord*>(request.record)->process);
            if (process == entry->process) {
                context.report(Status::Fail, rules::kProcessSwitch,
                               describe(outer) + " announced ProcessFunctionChanged but ModuleRecord.process is unchanged");
            }
            entry->process = process;
        }
    }
}
