// Compiled with -fno-builtin, so that these definitions stay the plain calls they are.
#include "call_counter.hpp"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
// Counts the allocation, lock and math calls made from outside the host's own code while a
// CountedScope is alive. The functions defined here take the place of the C library's: each checks
// its return address, adds to seen if counting is on and the caller is not the host, then hands
// the work to the C library. The scope's destructor adds seen to the caller's CallCounts. The
// allocators use glibc's __libc_ entry points rather than dlsym, which may itself allocate and
// would come back into them.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// Address ranges of the images whose calls are the host's own: the executable and
// the C++ runtime it links.
struct ImageRange {
    uintptr_t begin;
    uintptr_t end;
};
// Limits executable segments, not images: an image with two of them takes two entries.
constexpr int kMaxHostImages = 8;
ImageRange hostImages[kMaxHostImages];
int hostImageCount = 0;
bool imagesKnown = false;

bool counting = false;
CallCounts seen;

bool isHostImage(const char* name) {
    // dl_iterate_phdr gives the main executable an empty name; the runtime libraries are
    // recognised by a part of their path.
    return name[0] == '\0' || std::strstr(name, "libstdc++") != nullptr || std::strstr(name, "libgcc_s") != nullptr;
}

int noteImage(dl_phdr_info* info, size_t, void*) {
    if (!isHostImage(info->dlpi_name) || hostImageCount == kMaxHostImages) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        // Return addresses lie in code, so only executable segments matter. Once the table is
        // full, further segments are left out and their callers count as the module's.
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0 || hostImageCount == kMaxHostImages) continue;
        // p_vaddr is relative to where the image was loaded, so dlpi_addr is added.
        const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        hostImages[hostImageCount++] = {begin, begin + header.p_memsz};
    }
    return 0;
}

bool calledByModule(const void* caller) {
    const auto address = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < hostImageCount; ++i) {
        if (address >= hostImages[i].begin && address < hostImages[i].end) return false;
    }
    return true;
}

// The C library's own definition of a function this file replaces.
template <class Function> Function next(Function& cached, const char* name) {
    // RTLD_NEXT searches the images after this one; a default lookup could find the replacement
    // itself and recurse without end. The result is kept, so later calls skip the lookup.
    if (cached == nullptr) cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return cached;
}

} // namespace

// A macro, because __builtin_return_address(0) has to be evaluated in the replacement itself: in a
// helper function it could give an address inside the replacement, which is host code, and nothing
// would be counted.
#define NQ_COUNT(kind)                                                                                         \
    do {                                                                                                       \
        if (counting && calledByModule(__builtin_return_address(0))) ++seen.kind;                              \
    } while (false)

CountedScope::CountedScope(CallCounts& into) : target(into) {
    // The table has to be filled before counting starts; with an empty one calledByModule would
    // take the host's own calls for the module's.
    if (!imagesKnown) {
        dl_iterate_phdr(noteImage, nullptr);
        imagesKnown = true;
    }
    // seen and counting are shared by all scopes: one opened inside another would clear the outer
    // one's counts and end its counting.
    seen = {};
    counting = true;
}

CountedScope::~CountedScope() {
    // Counting stops before the totals are read. They are added to the target, so several scopes
    // can sum into one CallCounts.
    counting = false;
    target.allocations += seen.allocations;
    target.locks += seen.locks;
    target.mathCalls += seen.mathCalls;
}

extern "C" {

void* malloc(size_t size) {
    NQ_COUNT(allocations);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    NQ_COUNT(allocations);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    NQ_COUNT(allocations);
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    // Releasing memory goes under allocations too, and so does a free of a null pointer.
    NQ_COUNT(allocations);
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    NQ_COUNT(allocations);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    NQ_COUNT(allocations);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    NQ_COUNT(allocations);
    void* pointer = __libc_memalign(alignment, size);
    // The error is returned, and *result stays as it was.
    if (pointer == nullptr) return 12; // ENOMEM
    *result = pointer;
    return 0;
}

#define NQ_COUNTED_LOCK(name, Object)                                                                          \
    int name(Object* object) {                                                                                 \
        static int (*real)(Object*) = nullptr;                                                                 \
        NQ_COUNT(locks);                                                                                       \
        return next(real, #name)(object);                                                                      \
    }
// These are the calls that acquire; unlocking is not counted. A trylock counts even when it fails,
// since the count comes first.
NQ_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
NQ_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
NQ_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
NQ_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
NQ_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
NQ_COUNTED_LOCK(sem_wait, sem_t)

#define NQ_COUNTED_MATH1(name, Real)                                                                           \
    Real name(Real x) {                                                                                        \
        static Real (*real)(Real) = nullptr;                                                                   \
        NQ_COUNT(mathCalls);                                                                                   \
        return next(real, #name)(x);                                                                           \
    }
#define NQ_COUNTED_MATH2(name, Real)                                                                           \
    Real name(Real x, Real y) {                                                                                \
        static Real (*real)(Real, Real) = nullptr;                                                             \
        NQ_COUNT(mathCalls);                                                                                   \
        return next(real, #name)(x, y);                                                                        \
    }
#define NQ_COUNTED_SINCOS(name, Real)                                                                          \
    void name(Real x, Real* s, Real* c) {                                                                      \
        static void (*real)(Real, Real*, Real*) = nullptr;                                                     \
        NQ_COUNT(mathCalls);                                                                                   \
        next(real, #name)(x, s, c);                                                                            \
    }
NQ_COUNTED_MATH1(sin, double)
NQ_COUNTED_MATH1(cos, double)
NQ_COUNTED_MATH1(exp, double)
NQ_COUNTED_MATH1(log, double)
NQ_COUNTED_MATH2(pow, double)
NQ_COUNTED_SINCOS(sincos, double)
NQ_COUNTED_MATH1(sinf, float)
NQ_COUNTED_MATH1(cosf, float)
NQ_COUNTED_MATH1(expf, float)
NQ_COUNTED_MATH1(logf, float)
NQ_COUNTED_MATH2(powf, float)
NQ_COUNTED_SINCOS(sincosf, float)

} // extern "C"
