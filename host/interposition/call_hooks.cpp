// SPDX-License-Identifier: MIT
// The counters and the rule that decides whose call a forwarded call is. The
// forwards read one word and add to another, with atomic builtins, from any thread;
// the boundary's own bookkeeping runs on the thread that calls into the module.
#include "call_hooks.hpp"

namespace {

constexpr int kFamilies = static_cast<int>(CallFamily::Count);

uint32_t counted[kFamilies] = {};
const void* firstCallers[kFamilies] = {};
int countingOn = 0;

WatchedEntries watched = WatchedEntries::None;
int entryDepth = 0;   // entry calls into the module in progress
int requestDepth = 0; // host requests being answered
BoundaryCall outerEntry = BoundaryCall::Process;

bool watches(BoundaryCall entry) {
    switch (watched) {
    case WatchedEntries::None: return false;
    case WatchedEntries::AudioPath: return entry == BoundaryCall::Process || entry == BoundaryCall::Event;
    case WatchedEntries::Every: return true;
    }
    return false;
}

void updateCounting() {
    const bool on = entryDepth > 0 && requestDepth == 0 && watches(outerEntry);
    __atomic_store_n(&countingOn, on ? 1 : 0, __ATOMIC_RELAXED);
}

int64_t take(CallFamily family) {
    return __atomic_exchange_n(&counted[static_cast<int>(family)], 0u, __ATOMIC_RELAXED);
}

const void* takeCaller(CallFamily family) {
    return __atomic_exchange_n(&firstCallers[static_cast<int>(family)], nullptr, __ATOMIC_RELAXED);
}

} // namespace

CallCounts& CallCounts::operator+=(const CallCounts& other) {
    allocations += other.allocations;
    locks += other.locks;
    threads += other.threads;
    mathCalls += other.mathCalls;
    for (int family = 0; family < kFamilies; ++family) {
        if (firstCaller[family] == nullptr) firstCaller[family] = other.firstCaller[family];
    }
    return *this;
}

void countCall(CallFamily family, const void* caller) {
    if (__atomic_load_n(&countingOn, __ATOMIC_RELAXED) != 0) {
        __atomic_fetch_add(&counted[static_cast<int>(family)], 1u, __ATOMIC_RELAXED);
        const void* none = nullptr;
        __atomic_compare_exchange_n(&firstCallers[static_cast<int>(family)], &none, caller, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
    }
}

void watchEntries(WatchedEntries entries) {
    watched = entries;
    updateCounting();
}

void enterBoundaryCall(const BoundaryCallRecord& call) {
    if (call.call == BoundaryCall::HostRequest) {
        ++requestDepth;
    } else if (entryDepth++ == 0) {
        outerEntry = call.call;
    }
    updateCounting();
}

void leaveBoundaryCall(const BoundaryCallRecord& call) {
    int& depth = call.call == BoundaryCall::HostRequest ? requestDepth : entryDepth;
    if (depth > 0) --depth;
    updateCounting();
}

CallCounts takeCallCounts() {
    CallCounts counts;
    counts.allocations = take(CallFamily::Allocation);
    counts.locks = take(CallFamily::Lock);
    counts.threads = take(CallFamily::Thread);
    counts.mathCalls = take(CallFamily::Math);
    for (int family = 0; family < kFamilies; ++family) counts.firstCaller[family] = takeCaller(static_cast<CallFamily>(family));
    return counts;
}
