// SPDX-License-Identifier: MIT
// The library's own module handle, stored when the loader brings the library in.
// Nothing reads it; it is kept as the platform's loaders expect of a module library.
#if defined(_WIN32)
#include <windows.h>

HINSTANCE libraryModuleHandle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    libraryModuleHandle = instance;
    return TRUE;
}
#else
#include <dlfcn.h>

void* libraryModuleHandle = nullptr;

namespace {
__attribute__((constructor)) void storeLibraryHandle() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&storeLibraryHandle), &info) != 0) libraryModuleHandle = info.dli_fbase;
}
} // namespace
#endif
