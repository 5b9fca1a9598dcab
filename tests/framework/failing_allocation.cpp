// SPDX-License-Identifier: MIT
#include "failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {
// Sends the replaced array new and delete operators through malloc and free while counting live
// blocks. Scripted failures affect only the nothrow form; the size limit affects both.
int pendingFailures = 0;
int liveArrays = 0;

void* allocateArray(std::size_t size) {
    if (size > kArrayMemoryLimit) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory != nullptr) ++liveArrays;
    return memory;
}

void releaseArray(void* memory) {
    if (memory == nullptr) return;
    --liveArrays;
    std::free(memory);
}
} // namespace

// Sets the number rather than adding to it, so 0 cancels failures not yet used.
void failNextArrayAllocations(int count) { pendingFailures = count; }
int liveArrayAllocations() { return liveArrays; }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (pendingFailures > 0) {
        --pendingFailures;
        return nullptr;
    }
    return allocateArray(size);
}

void* operator new[](std::size_t size) {
    if (void* memory = allocateArray(size)) return memory;
    throw std::bad_alloc();
}

void operator delete[](void* memory) noexcept { releaseArray(memory); }
void operator delete[](void* memory, std::size_t) noexcept { releaseArray(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { releaseArray(memory); }
