// SPDX-License-Identifier: MIT
// Win32: the module's import table entries for allocation, lock, wait, sleep, thread
// and maths functions are pointed at counting forwards to the original functions.
// Only what the module imports is seen: MinGW links its maths into the module, so
// there the maths family stays empty; a C runtime's sin or pow imported by name is
// seen, from whichever library.
#include "call_hooks.hpp"
#include "host/library/utf8_path.hpp"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

struct ImportHook {
    const char* name;
    void* forward;
    // Points at the original_ variable of the hook, typed as void** so that one table can hold
    // functions of every signature.
    void** original;
};

#define NQ_HOOK(family, Ret, conv, name, params, args)                                                              \
    Ret(conv* original_##name) params = nullptr;                                                                   \
    Ret conv forward_##name params {                                                                               \
        countCall(CallFamily::family, __builtin_return_address(0));                                                \
        return original_##name args;                                                                               \
    }
// Releasing nothing touches no heap; it is not counted, as on Linux.
#define NQ_RELEASE_HOOK(name)                                                                                      \
    void(__cdecl* original_##name)(void*) = nullptr;                                                               \
    void __cdecl forward_##name(void* pointer) {                                                                   \
        if (pointer != nullptr) countCall(CallFamily::Allocation, __builtin_return_address(0));                    \
        original_##name(pointer);                                                                                  \
    }

// A hook defined here takes effect only if kHooks lists it too. A module that imports malloc is
// counted at malloc; one with the C runtime linked in has no such import and is seen at the
// HeapAlloc its runtime imports instead.
NQ_HOOK(Allocation, void*, __cdecl, malloc, (size_t size), (size))
NQ_HOOK(Allocation, void*, __cdecl, calloc, (size_t count, size_t size), (count, size))
NQ_HOOK(Allocation, void*, __cdecl, realloc, (void* pointer, size_t size), (pointer, size))
NQ_RELEASE_HOOK(free)
NQ_HOOK(Allocation, void*, __cdecl, _aligned_malloc, (size_t size, size_t alignment), (size, alignment))
NQ_RELEASE_HOOK(_aligned_free)
NQ_HOOK(Allocation, char*, __cdecl, _strdup, (const char* text), (text))
NQ_HOOK(Allocation, LPVOID, WINAPI, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T size), (heap, flags, size))
NQ_HOOK(Allocation, LPVOID, WINAPI, HeapReAlloc, (HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size),
        (heap, flags, pointer, size))
NQ_HOOK(Allocation, BOOL, WINAPI, HeapFree, (HANDLE heap, DWORD flags, LPVOID pointer), (heap, flags, pointer))
NQ_HOOK(Allocation, LPVOID, WINAPI, VirtualAlloc, (LPVOID address, SIZE_T size, DWORD type, DWORD protect),
        (address, size, type, protect))
NQ_HOOK(Allocation, HLOCAL, WINAPI, LocalAlloc, (UINT flags, SIZE_T size), (flags, size))
NQ_HOOK(Allocation, HGLOBAL, WINAPI, GlobalAlloc, (UINT flags, SIZE_T size), (flags, size))
NQ_HOOK(Lock, void, WINAPI, EnterCriticalSection, (LPCRITICAL_SECTION section), (section))
NQ_HOOK(Lock, BOOL, WINAPI, TryEnterCriticalSection, (LPCRITICAL_SECTION section), (section))
NQ_HOOK(Lock, void, WINAPI, AcquireSRWLockExclusive, (PSRWLOCK lock), (lock))
NQ_HOOK(Lock, void, WINAPI, AcquireSRWLockShared, (PSRWLOCK lock), (lock))
NQ_HOOK(Lock, DWORD, WINAPI, WaitForSingleObject, (HANDLE object, DWORD milliseconds), (object, milliseconds))
NQ_HOOK(Lock, DWORD, WINAPI, WaitForSingleObjectEx, (HANDLE object, DWORD milliseconds, BOOL alertable),
        (object, milliseconds, alertable))
NQ_HOOK(Lock, DWORD, WINAPI, WaitForMultipleObjects, (DWORD count, const HANDLE* objects, BOOL all, DWORD ms),
        (count, objects, all, ms))
NQ_HOOK(Lock, void, WINAPI, Sleep, (DWORD milliseconds), (milliseconds))
NQ_HOOK(Lock, DWORD, WINAPI, SleepEx, (DWORD milliseconds, BOOL alertable), (milliseconds, alertable))
NQ_HOOK(Thread, HANDLE, WINAPI, CreateThread,
        (LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID argument, DWORD flags,
         LPDWORD id),
        (security, stack, start, argument, flags, id))
NQ_HOOK(Thread, uintptr_t, __cdecl, _beginthreadex,
        (void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* argument, unsigned flags,
         unsigned* id),
        (security, stack, start, argument, flags, id))
NQ_HOOK(Math, double, __cdecl, sin, (double x), (x))
NQ_HOOK(Math, double, __cdecl, cos, (double x), (x))
NQ_HOOK(Math, double, __cdecl, exp, (double x), (x))
NQ_HOOK(Math, double, __cdecl, log, (double x), (x))
NQ_HOOK(Math, double, __cdecl, pow, (double x, double y), (x, y))
NQ_HOOK(Math, float, __cdecl, sinf, (float x), (x))
NQ_HOOK(Math, float, __cdecl, cosf, (float x), (x))
NQ_HOOK(Math, float, __cdecl, expf, (float x), (x))
NQ_HOOK(Math, float, __cdecl, logf, (float x), (x))
NQ_HOOK(Math, float, __cdecl, powf, (float x, float y), (x, y))

#define NQ_ENTRY(name) {#name, reinterpret_cast<void*>(&forward_##name), reinterpret_cast<void**>(&original_##name)}

const ImportHook kHooks[] = {
    NQ_ENTRY(malloc), NQ_ENTRY(calloc), NQ_ENTRY(realloc), NQ_ENTRY(free), NQ_ENTRY(_aligned_malloc),
    NQ_ENTRY(_aligned_free), NQ_ENTRY(_strdup), NQ_ENTRY(HeapAlloc), NQ_ENTRY(HeapReAlloc), NQ_ENTRY(HeapFree),
    NQ_ENTRY(VirtualAlloc), NQ_ENTRY(LocalAlloc), NQ_ENTRY(GlobalAlloc), NQ_ENTRY(EnterCriticalSection),
    NQ_ENTRY(TryEnterCriticalSection), NQ_ENTRY(AcquireSRWLockExclusive), NQ_ENTRY(AcquireSRWLockShared),
    NQ_ENTRY(WaitForSingleObject), NQ_ENTRY(WaitForSingleObjectEx), NQ_ENTRY(WaitForMultipleObjects),
    NQ_ENTRY(Sleep), NQ_ENTRY(SleepEx), NQ_ENTRY(CreateThread), NQ_ENTRY(_beginthreadex), NQ_ENTRY(sin),
    NQ_ENTRY(cos), NQ_ENTRY(exp), NQ_ENTRY(log), NQ_ENTRY(pow), NQ_ENTRY(sinf), NQ_ENTRY(cosf), NQ_ENTRY(expf),
    NQ_ENTRY(logf), NQ_ENTRY(powf),
};

// Exact, case-sensitive match, so "sin" does not catch "sinf". Null means the import is not hooked
// and its slot stays as the loader filled it. The linear search runs only during installation, not
// in a counted call.
const ImportHook* hookFor(const char* name) {
    for (const ImportHook& hook : kHooks) {
        if (std::strcmp(hook.name, name) == 0) return &hook;
    }
    return nullptr;
}

// Returns false, with the slot untouched, when the page cannot be made writable.
bool redirect(void** slot, const ImportHook& hook) {
    DWORD previous = 0;
    // The loader usually leaves import slots on read-only pages, so writing without this would
    // fault.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return false;
    // Saved before the slot is overwritten, so a forward reached through it finds its original.
    // The null test matters on a repeated install: the slot then already holds the forward, and
    // saving that would make the forward call itself forever.
    if (*hook.original == nullptr) *hook.original = *slot;
    *slot = hook.forward;
    // VirtualProtect fails without somewhere to store the old protection, so `previous` is passed
    // again although its new value is not used.
    VirtualProtect(slot, sizeof *slot, previous, &previous);
    return true;
}

} // namespace

bool installCallHooks(const std::string& libraryPath, std::string& error) {
    // A second load of a loaded library only hands back its handle.
    HMODULE module = LoadLibraryW(wideFromUtf8(libraryPath).c_str());
    if (module == nullptr) return error = "cannot reach the imports of '" + libraryPath + "'", false;
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool ok = true;
    if (directory.VirtualAddress != 0) {
        for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             import->Name != 0; ++import) {
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
                base + (import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk));
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (const ImportHook* hook = hookFor(reinterpret_cast<const char*>(byName->Name))) {
                    ok = redirect(reinterpret_cast<void**>(&slots->u1.Function), *hook) && ok;
                }
            }
        }
    }
    FreeLibrary(module);
    if (!ok) error = "cannot redirect the imports of '" + libraryPath + "'";
    return ok;
}
