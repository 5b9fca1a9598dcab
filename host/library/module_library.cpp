// SPDX-License-Identifier: MIT
#include "module_library.hpp"
#include "utf8_path.hpp"

#include "binary_image.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Turns a file on disk into a loaded module library, or into null with a reason in `error`. Both
// ways in, the plain load and the in-memory copy, end in `open`, which lets cheap checks run
// before the system loader does: the file opens, its header names this host's format and
// processor, and its image fits the file. Only then is it loaded and its two exports looked up.
// The resulting object owns the loader handle and, for a copy, the descriptor behind it, and its
// destructor gives both back.
constexpr bool kHost64 = sizeof(void*) == 8;

// Builds the value byte by byte, lowest first, so it needs no alignment and no particular host
// byte order: the bytes 3E 00 give 62.
uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened to unsigned before the shift; as a promoted int, a high bit could be
// shifted into the sign.
uint32_t read32(const unsigned char* p) { return read16(p) | (static_cast<uint32_t>(read16(p + 2)) << 16); }

// ELF and PE number processors separately, so the flag picks the table: 62 is x86-64 in an ELF
// file but only "machine 62" in a PE one.
std::string machineName(uint32_t machine, bool elf) {
    if (elf) {
        if (machine == 3) return "32-bit x86";
        if (machine == 62) return "x86-64";
        if (machine == 183) return "AArch64";
        if (machine == 40) return "ARM";
    } else {
        if (machine == 0x14c) return "32-bit x86";
        if (machine == 0x8664) return "x86-64";
        if (machine == 0xaa64) return "AArch64";
    }
    return "machine " + std::to_string(machine);
}

#if defined(_WIN32)
constexpr bool kHostElf = false;
#else
constexpr bool kHostElf = true;
#endif

// The file named, never one the loader finds by searching: a bare file name is taken
// from the current directory, as every other command-line tool reads its files.
std::string withDirectory(const std::string& path) {
#if defined(_WIN32)
    // A colon counts as a directory too, since "C:mod.dll" already names a drive; "mod.dll"
    // becomes ".\mod.dll".
    if (path.find_first_of("/\\:") == std::string::npos) return ".\\" + path;
#else
    if (path.find('/') == std::string::npos) return "./" + path;
#endif
    return path;
}

std::string architectureOf(const std::vector<unsigned char>& bytes, bool& loadableHere) {
    loadableHere = false;
    if (bytes.size() < 64) return {};
    const unsigned char* head = bytes.data();
    if (std::memcmp(head, "\x7f" "ELF", 4) == 0) {
        const uint32_t machine = read16(&head[18]);
        loadableHere = kHostElf && machine == (kHost64 ? 62u : 3u);
        return machineName(machine, true) + " ELF";
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        const uint32_t peOffset = read32(&head[0x3C]);
        if (peOffset > bytes.size() - 6 || std::memcmp(head + peOffset, "PE\0\0", 4) != 0) return {};
        const uint32_t machine = read16(head + peOffset + 4);
        loadableHere = !kHostElf && machine == (kHost64 ? 0x8664u : 0x14cu);
        return machineName(machine, false) + " PE";
    }
    return {};
}

} // namespace

std::string libraryArchitecture(const std::string& path, bool& loadableHere) {
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!readRegularFile(path, bytes, reason)) return loadableHere = false, std::string();
    return architectureOf(bytes, loadableHere);
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    return open(path, path, error);
}

#if defined(__linux__)
std::unique_ptr<ModuleLibrary> ModuleLibrary::loadPrivateCopy(const std::string& path, std::string& error) {
    std::vector<unsigned char> bytes;
    if (!readRegularFile(path, bytes, error)) return error = "cannot open '" + path + "': " + error, nullptr;
    const int descriptor = memfd_create("module-copy", MFD_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot make an in-memory copy of '" + path + "'";
        return nullptr;
    }
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
            ::close(descriptor);
            error = "cannot copy '" + path + "' into memory";
            return nullptr;
        }
        done += static_cast<size_t>(wrote);
    }
    std::unique_ptr<ModuleLibrary> library = open(path, "/proc/self/fd/" + std::to_string(descriptor), error);
    if (library == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    library->copyDescriptor = descriptor;
    return library;
}
#endif

std::unique_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, const std::string& loadPath,
                                                   std::string& error) {
    std::vector<unsigned char> bytes;
    if (!readRegularFile(loadPath, bytes, error)) return error = "cannot open '" + path + "': " + error, nullptr;
    bool loadable = false;
    const std::string architecture = architectureOf(bytes, loadable);
    if (architecture.empty()) {
        error = "'" + path + "' is not a module library (neither an ELF nor a PE file)";
        return nullptr;
    }
    if (!loadable) {
        error = "'" + path + "' is a " + architecture + " library; this host is " +
                (kHost64 ? "x86-64 " : "32-bit x86 ") + (kHostElf ? "ELF" : "PE");
        return nullptr;
    }
    // A loader maps what the headers claim and faults on what is not there.
    if (!checkImageWithinFile(path, bytes, error)) return nullptr;

    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->libraryPath = path;
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(wideFromUtf8(withDirectory(loadPath)).c_str());
    if (module == nullptr) {
        error = "cannot load '" + path + "': Windows error " + std::to_string(GetLastError());
        return nullptr;
    }
    library->handle = module;
#else
    // Immediate binding: a library with an unresolved symbol fails here, not mid-render.
    void* module = dlopen(withDirectory(loadPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        error = "cannot load '" + path + "': " + (reason != nullptr ? reason : "unknown loader error");
        return nullptr;
    }
    library->handle = module;
#endif
    library->describe = reinterpret_cast<GetModulePropertiesFunction>(library->symbol("getModuleProperties"));
    library->make = reinterpret_cast<MakeModuleFunction>(library->symbol("makeModule"));
    for (const char* name : {"getModuleProperties", "makeModule"}) {
        if (library->symbol(name) == nullptr) {
            error = "'" + path + "' is not a module library: it does not export '" + name + "'";
            return nullptr;
        }
    }
    return library;
}

void* ModuleLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

ModuleLibrary::~ModuleLibrary() {
    if (handle == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
    if (copyDescriptor >= 0) ::close(copyDescriptor);
#endif
}
