// Counts the calls a module makes into the C library that the audio path must never
// make: allocation, locking and the transcendental math functions. The executable
// that loads the module defines malloc, pthread_mutex_lock, sin, ... itself and
// exports them, so the module's imports bind to these definitions, which count and
// pass on to the C library. Only calls made while a counted scope is open are
// counted, and only those that come from outside the executable and its own C++
// runtime, so the host's bookkeeping during a host request does not count as the
// module's. Linux only.
#pragma once

#include <cstdint>

struct CallCounts {
    int64_t allocations = 0; // malloc, calloc, realloc, free and the aligned forms
    int64_t locks = 0;       // mutex, read-write lock, spin lock and semaphore waits
    int64_t mathCalls = 0;   // sin, cos, sincos, exp, log, pow and their float forms

    int64_t total() const { return allocations + locks + mathCalls; }
};

// Counts during its lifetime and adds what it saw to `into`; scopes do not nest.
class CountedScope {
public:
    explicit CountedScope(CallCounts& into);
    ~CountedScope();
    CountedScope(const CountedScope&) = delete;
    CountedScope& operator=(const CountedScope&) = delete;

private:
    CallCounts& target;
};
