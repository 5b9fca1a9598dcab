// SPDX-License-Identifier: MIT
// The module library's own allocation functions, the nothrow forms it calls and the
// deletes that pair with them. The C++ runtime's nothrow new forwards to the throwing
// one and catches bad_alloc, which links the exception runtime into the library: its
// emergency exception pool (allocated at load, never freed) and on Win32 the thread
// library it locks with (a thread-local storage slot taken at load, never given back),
// so every unload would leave them behind. Nothing in a module library throws: these
// answer null on failure instead.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
