// SPDX-License-Identifier: MIT
// Linux: the executable's own definitions of the C library's allocation, lock, wait,
// sleep, thread and maths functions. The executable comes first in the dynamic
// linker's search order, so a module library binds to these, whatever C++ runtime it
// carries inside; each counts its call and passes it on to the next definition.
// Compiled with -fno-builtin, so that these definitions stay the plain calls they are.
#include "call_hooks.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NQ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NQ_ADDRESS_SANITIZER 1
#endif

// The return address into the code that called the forward: the module's, when it calls.
#define NQ_CALLER __builtin_return_address(0)

#if defined(NQ_ADDRESS_SANITIZER)
// Under AddressSanitizer the allocator is the sanitizer's: defining malloc here would
// split allocations between two heaps. Its hooks see every allocation instead.
// The sanitizer runtime's interface, declared here: g++ ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
// The sanitizer's own frames stand between its hooks and the module: no caller.
void countSanitizerAllocation(const volatile void*, size_t) { countCall(CallFamily::Allocation, nullptr); }
void countSanitizerFree(const volatile void*) { countCall(CallFamily::Allocation, nullptr); }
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
    countCall(CallFamily::Allocation, NQ_CALLER);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    countCall(CallFamily::Allocation, NQ_CALLER);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
    countCall(CallFamily::Allocation, NQ_CALLER);
    return __libc_realloc(pointer, size);
}
// Releasing nothing touches no heap; it is not counted, as under the sanitizer.
void free(void* pointer) noexcept {
    if (pointer != nullptr) countCall(CallFamily::Allocation, NQ_CALLER);
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) noexcept {
    countCall(CallFamily::Allocation, NQ_CALLER);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    countCall(CallFamily::Allocation, NQ_CALLER);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    countCall(CallFamily::Allocation, NQ_CALLER);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) return 12; // ENOMEM
    *result = memory;
    return 0;
}
} // extern "C"
#endif

// Each forward: family, result, name, (parameters), (arguments), and whether the C
// library declares it noexcept, which the definition must repeat.
#define NQ_FORWARDS(X)                                                                                             \
    X(Lock, int, pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex), noexcept)                                 \
    X(Lock, int, pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex), noexcept)                              \
    X(Lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock), noexcept)                               \
    X(Lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock), noexcept)                               \
    X(Lock, int, pthread_spin_lock, (pthread_spinlock_t * lock), (lock), noexcept)                                 \
    X(Lock, int, sem_wait, (sem_t * semaphore), (semaphore), noexcept(false))                                      \
    X(Lock, int, pthread_cond_wait, (pthread_cond_t * condition, pthread_mutex_t * mutex), (condition, mutex),     \
      noexcept(false))                                                                                             \
    X(Lock, int, pthread_cond_timedwait,                                                                           \
      (pthread_cond_t * condition, pthread_mutex_t * mutex, const struct timespec* until),                        \
      (condition, mutex, until), noexcept(false))                                                                  \
    X(Lock, int, nanosleep, (const struct timespec* request, struct timespec* remaining), (request, remaining),    \
      noexcept(false))                                                                                             \
    X(Lock, int, clock_nanosleep,                                                                                  \
      (clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining),                   \
      (clock, flags, request, remaining), noexcept(false))                                                         \
    X(Lock, int, usleep, (useconds_t microseconds), (microseconds), noexcept(false))                               \
    X(Lock, unsigned, sleep, (unsigned seconds), (seconds), noexcept(false))                                       \
    X(Thread, int, pthread_create,                                                                                 \
      (pthread_t * thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument),              \
      (thread, attributes, start, argument), noexcept)                                                             \
    X(Math, double, sin, (double x), (x), noexcept)                                                                \
    X(Math, double, cos, (double x), (x), noexcept)                                                                \
    X(Math, double, exp, (double x), (x), noexcept)                                                                \
    X(Math, double, log, (double x), (x), noexcept)                                                                \
    X(Math, double, pow, (double x, double y), (x, y), noexcept)                                                   \
    X(Math, void, sincos, (double x, double* sine, double* cosine), (x, sine, cosine), noexcept)                   \
    X(Math, float, sinf, (float x), (x), noexcept)                                                                 \
    X(Math, float, cosf, (float x), (x), noexcept)                                                                 \
    X(Math, float, expf, (float x), (x), noexcept)                                                                 \
    X(Math, float, logf, (float x), (x), noexcept)                                                                 \
    X(Math, float, powf, (float x, float y), (x, y), noexcept)                                                     \
    X(Math, void, sincosf, (float x, float* sine, float* cosine), (x, sine, cosine), noexcept)

// The next definition of each function (RTLD_NEXT), looked up on first use and kept.
#define NQ_NEXT(family, Result, name, params, args, exceptions)                                                    \
    namespace {                                                                                                    \
    Result(*next_##name()) params {                                                                                \
        static const auto function = reinterpret_cast<Result(*) params>(dlsym(RTLD_NEXT, #name));                  \
        return function;                                                                                           \
    }                                                                                                              \
    }
#define NQ_DEFINE(family, Result, name, params, args, exceptions)                                                  \
    extern "C" Result name params exceptions {                                                                     \
        countCall(CallFamily::family, NQ_CALLER);                                                                  \
        return next_##name() args;                                                                                 \
    }
#define NQ_RESOLVE(family, Result, name, params, args, exceptions) next_##name();

NQ_FORWARDS(NQ_NEXT)
NQ_FORWARDS(NQ_DEFINE)

bool installCallHooks(const std::string&, std::string&) {
    // A first lookup may allocate or lock: done here, outside any counted call.
    NQ_FORWARDS(NQ_RESOLVE)
    return true;
}
