// SPDX-License-Identifier: MIT
#include "code_site.hpp"

#include "binary_image.hpp"
#include "utf8_path.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

std::string demangled(const std::string& name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (readable == nullptr) return name;
    std::string text = readable;
    std::free(readable);
    return text;
}

std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The file of the library holding `address` and where it is loaded; false outside every library.
bool loadedLibraryOf(const void* address, std::string& path, uintptr_t& base) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) == 0) return false;
    std::vector<wchar_t> name(32768);
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return false;
    path = utf8FromWide(std::wstring_view(name.data(), length));
    base = reinterpret_cast<uintptr_t>(module);
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    path = info.dli_fname;
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
#endif
    return true;
}

} // namespace

CodeSite codeSiteOf(const void* address) {
    CodeSite site;
    std::string path;
    uintptr_t base = 0;
    if (address == nullptr || !loadedLibraryOf(address, path, base)) return site;
    site.library = utf8FromPath(pathFromUtf8(path).filename());
    site.offset = reinterpret_cast<uintptr_t>(address) - base;
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!readRegularFile(path, bytes, reason)) return site;
    if (const std::optional<ImageFunction> function = functionAt(bytes, site.offset)) {
        site.function = demangled(function->name);
        site.intoFunction = site.offset - function->start;
    }
    return site;
}

std::string describeCodeSite(const CodeSite& site) {
    if (site.library.empty()) return "an unknown address";
    if (site.function.empty()) return site.library + "+" + hexText(site.offset);
    return site.function + "+" + hexText(site.intoFunction) + " in " + site.library;
}
