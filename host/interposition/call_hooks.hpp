// SPDX-License-Identifier: MIT
// The one interposition layer between a module library and the C library's
// allocation, lock, wait, sleep, thread and transcendental maths functions, behind
// both the validator's real-time rules and the counting tests and benchmarks.
//
// Linux: the executable defines those functions itself and exports them, so that a
// module's imports bind to forwards that count and pass on (under AddressSanitizer,
// which owns the allocator, its allocation hooks count instead). Win32: the module's
// import table entries are pointed at the forwards.
//
// Whose call it is, one rule on every platform: a call counts while a watched entry
// call into the module runs and no host request from it is being answered. The host's
// own work, before and after an entry call or inside a request, never counts.
#pragma once

#include "call_family.hpp"

#include "host/library/boundary_observer.hpp"

#include <cstdint>
#include <string>

struct CallCounts {
    // malloc, calloc, realloc, free of a block and the aligned forms; on Win32 also
    // _strdup and the heap, local, global and virtual allocators
    int64_t allocations = 0;
    int64_t locks = 0;     // mutexes, read-write and spin locks, semaphores, condition waits, sleeps
    int64_t threads = 0;   // threads started
    int64_t mathCalls = 0; // sin, cos, sincos, exp, log, pow and their float forms
    // Where the first call of each family came from: a return address into the caller,
    // null when there was none or it is unknown (under AddressSanitizer, allocations).
    const void* firstCaller[static_cast<int>(CallFamily::Count)] = {};

    int64_t total() const { return allocations + locks + threads + mathCalls; }
    const void* firstCallerOf(CallFamily family) const { return firstCaller[static_cast<int>(family)]; }
    CallCounts& operator+=(const CallCounts& other);
};

enum class WatchedEntries : int32_t {
    None,      // nothing counts
    AudioPath, // process and event calls
    Every,     // every entry call, the dispatcher and library entries included
};

// Readies the forwards for a loaded module library, before any counted call: on
// Win32 redirects the library's imports, on Linux resolves the C library's functions
// now rather than inside a counted call. False with a reason when that fails.
bool installCallHooks(const std::string& libraryPath, std::string& error);

// Which entry calls count from now on.
void watchEntries(WatchedEntries entries);

// The boundary as the rule sees it: every entry call and host request, in order.
// The observer calls enter as its last step and leave as its first, so that its own
// work is outside.
void enterBoundaryCall(const BoundaryCallRecord& call);
void leaveBoundaryCall(const BoundaryCallRecord& call);

// What was counted since the last take, and where the first calls came from; the
// counters start again from zero.
CallCounts takeCallCounts();
