// The counters behind the real-time checks. Kept free of library headers: the
// Linux forwards include it next to their own declarations of C library functions.
#pragma once

#include <cstdint>

struct RealtimeCounts {
    uint32_t allocations = 0;
    uint32_t locks = 0; // locks, waits and sleeps
    uint32_t threads = 0;
};

void setRealtimeCounting(bool on);
RealtimeCounts takeRealtimeCounts(); // counts since the last take, then zero

// Called by the forwards.
void countAllocation();
void countLock();
void countThread();

// Linux: resolves the forwards of the waiting functions before counting starts.
void resolveWaitForwards();
