// nqhost's own definitions of the C library's allocation, lock, sleep and thread
// functions. The executable's symbols come first in the dynamic linker's search
// order, so a module library reaches these, whatever C++ runtime it carries inside.
// Only <cstddef> and <dlfcn.h> here: the system headers would declare the same
// functions with their own exception specifications.
#include "realtime_counters.hpp"

#include <cstddef>
#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the allocator is the sanitizer's: defining malloc here would
// split allocations between two heaps. Its hooks see every allocation instead.
// The sanitizer runtime's interface, declared here: g++ ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void countSanitizerAllocation(const volatile void*, size_t) { countAllocation(); }
void countSanitizerFree(const volatile void*) { countAllocation(); }
[[maybe_unused]] const int sanitizerHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(&countSanitizerAllocation, &countSanitizerFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) noexcept {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
    countAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
    if (pointer != nullptr) countAllocation();
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) noexcept {
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    countAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) return 12; // ENOMEM
    *result = memory;
    return 0;
}
}
#endif

namespace {

// Forwards of the waiting functions, found once with RTLD_NEXT before counting starts.
template <class Function> Function& next(const char* name) {
    static Function function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return function;
}

using PointerCall = int (*)(void*);
using PointerPairCall = int (*)(void*, void*);
using TimedCall = int (*)(void*, void*, const void*);
using SleepCall = int (*)(int, int, const void*, void*);
using ThreadCall = int (*)(void*, const void*, void* (*)(void*), void*);

} // namespace

#define NQ_FORWARD_LOCK(name, Type, params, args)                                                                  \
    extern "C" int name params {                                                                                  \
        countLock();                                                                                               \
        return next<Type>(#name) args;                                                                             \
    }

NQ_FORWARD_LOCK(pthread_mutex_lock, PointerCall, (void* mutex), (mutex))
NQ_FORWARD_LOCK(pthread_mutex_trylock, PointerCall, (void* mutex), (mutex))
NQ_FORWARD_LOCK(pthread_rwlock_rdlock, PointerCall, (void* lock), (lock))
NQ_FORWARD_LOCK(pthread_rwlock_wrlock, PointerCall, (void* lock), (lock))
NQ_FORWARD_LOCK(pthread_spin_lock, PointerCall, (void* lock), (lock))
NQ_FORWARD_LOCK(sem_wait, PointerCall, (void* semaphore), (semaphore))
NQ_FORWARD_LOCK(pthread_cond_wait, PointerPairCall, (void* condition, void* mutex), (condition, mutex))
NQ_FORWARD_LOCK(nanosleep, PointerPairCall, (void* request, void* remaining), (request, remaining))
NQ_FORWARD_LOCK(pthread_cond_timedwait, TimedCall, (void* condition, void* mutex, const void* until),
                (condition, mutex, until))
NQ_FORWARD_LOCK(clock_nanosleep, SleepCall, (int clock, int flags, const void* request, void* remaining),
                (clock, flags, request, remaining))

extern "C" int usleep(unsigned microseconds) {
    countLock();
    return next<int (*)(unsigned)>("usleep")(microseconds);
}

extern "C" unsigned sleep(unsigned seconds) {
    countLock();
    return next<unsigned (*)(unsigned)>("sleep")(seconds);
}

extern "C" int pthread_create(void* thread, const void* attributes, void* (*start)(void*), void* argument) noexcept {
    countThread();
    return next<ThreadCall>("pthread_create")(thread, attributes, start, argument);
}

void resolveWaitForwards() {
    next<PointerCall>("pthread_mutex_lock");
    next<PointerCall>("pthread_mutex_trylock");
    next<PointerCall>("pthread_rwlock_rdlock");
    next<PointerCall>("pthread_rwlock_wrlock");
    next<PointerCall>("pthread_spin_lock");
    next<PointerCall>("sem_wait");
    next<PointerPairCall>("pthread_cond_wait");
    next<PointerPairCall>("nanosleep");
    next<TimedCall>("pthread_cond_timedwait");
    next<SleepCall>("clock_nanosleep");
    next<int (*)(unsigned)>("usleep");
    next<unsigned (*)(unsigned)>("sleep");
    next<ThreadCall>("pthread_create");
}
