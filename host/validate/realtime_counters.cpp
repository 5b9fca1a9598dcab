#include "realtime_hooks.hpp"

// Plain words with atomic builtins: this file is used by the allocation forwards,
// so it must not pull in anything that allocates or locks.
namespace {
int countingOn = 0;
uint32_t allocations = 0;
uint32_t locks = 0;
uint32_t threads = 0;

bool counting() { return __atomic_load_n(&countingOn, __ATOMIC_RELAXED) != 0; }
} // namespace

void setRealtimeCounting(bool on) { __atomic_store_n(&countingOn, on ? 1 : 0, __ATOMIC_RELAXED); }

RealtimeCounts takeRealtimeCounts() {
    return RealtimeCounts{__atomic_exchange_n(&allocations, 0u, __ATOMIC_RELAXED),
                          __atomic_exchange_n(&locks, 0u, __ATOMIC_RELAXED),
                          __atomic_exchange_n(&threads, 0u, __ATOMIC_RELAXED)};
}

void countAllocation() {
    if (counting()) __atomic_fetch_add(&allocations, 1u, __ATOMIC_RELAXED);
}
void countLock() {
    if (counting()) __atomic_fetch_add(&locks, 1u, __ATOMIC_RELAXED);
}
void countThread() {
    if (counting()) __atomic_fetch_add(&threads, 1u, __ATOMIC_RELAXED);
}

#if !defined(_WIN32)
bool installRealtimeHooks(const std::string&, std::string&) {
    resolveWaitForwards();
    return true;
}
#endif
