// SPDX-License-Identifier: MIT
#include "module_library.hpp"

#include "binary_image.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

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

} // namespace

std::string libraryArchitecture(const std::string& path, bool& loadableHere) {
    loadableHere = false;
    std::ifstream file(path, std::ios::binary);
    // 64 bytes reach exactly to the end of the PE offset field (0x3C plus 4) and cover the ELF
    // machine field at 18. A shorter file counts as neither format.
    std::array<unsigned char, 64> head{};
    if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) return {};
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    if (std::memcmp(head.data(), "\x7f" "ELF", 4) == 0) {
        const uint32_t machine = read16(&head[18]);
        loadableHere = kHostElf && machine == (kHost64 ? 62u : 3u);
        return machineName(machine, true) + " ELF";
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        // An MZ file stores here where its PE header starts. The offset comes from the file
        // itself, so one that points past the end is caught by the failed read below.
        const uint32_t peOffset = read32(&head[0x3C]);
        std::array<unsigned char, 6> pe{};
        file.seekg(peOffset);
        if (!file.read(reinterpret_cast<char*>(pe.data()), pe.size()) || std::memcmp(pe.data(), "PE\0\0", 4) != 0) {
            return {};
        }
        const uint32_t machine = read16(&pe[4]);
        loadableHere = !kHostElf && machine == (kHost64 ? 0x8664u : 0x14cu);
        return machineName(machine, false) + " PE";
    }
    return {};
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    return open(path, path, error);
}

#if defined(__linux__)
std::unique_ptr<ModuleLibrary> ModuleLibrary::loadPrivateCopy(const std::string& path, std::string& error) {
    std::ifstream source(path, std::ios::binary);
    const int descriptor = memfd_create("module-copy", MFD_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot make an in-memory copy of '" + path + "'";
        return nullptr;
    }
    std::array<char, 65536> chunk{};
    bool copied = source.good();
    // The last read usually comes up short and ends the loop, but gcount still reports its bytes,
    // so they are written first: 70000 bytes go as 65536 and then 4464.
    while (copied && source) {
        source.read(chunk.data(), chunk.size());
        for (std::streamsize done = 0; copied && done < source.gcount();) {
            // write may accept less than it was given, so the inner loop resumes after the bytes
            // already taken; zero or an error stops the copy.
            const ssize_t wrote = write(descriptor, chunk.data() + done, static_cast<size_t>(source.gcount() - done));
            copied = wrote > 0;
            done += wrote > 0 ? wrote : 0;
        }
    }
    if (!copied) {
        ::close(descriptor);
        error = source.good() || source.eof() ? "cannot copy '" + path + "' into memory"
                                              : "cannot open '" + path + "': no such file or not readable";
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> library = open(path, "/proc/self/fd/" + std::to_string(descriptor), error);
    if (library == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    // From here the library owns the descriptor. Before this point each failing path has to close
    // it itself.
    library->copyDescriptor = descriptor;
    return library;
}
#endif

std::unique_ptr<ModuleLibrary> ModuleLibrary::open(const std::string& path, const std::string& loadPath,
                                                   std::string& error) {
    // Tested separately because libraryArchitecture answers empty both for a file it cannot read
    // and for one of another format.
    if (!std::ifstream(loadPath, std::ios::binary).good()) {
        error = "cannot open '" + path + "': no such file or not readable";
        return nullptr;
    }
    bool loadable = false;
    const std::string architecture = libraryArchitecture(loadPath, loadable);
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
    if (!checkImageWithinFile(path, error)) return nullptr;

    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->libraryPath = path;
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(withDirectory(loadPath).c_str());
    if (module == nullptr) {
        error = "cannot load '" + path + "': Windows error " + std::to_string(GetLastError());
        return nullptr;
    }
    // Stored at once, so that a return further down unloads the module through the destructor.
    library->handle = module;
#else
    // Immediate binding: a library with an unresolved symbol fails here, not mid-render.
    void* module = dlopen(withDirectory(loadPath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // Kept in a variable because dlerror clears its message when called, and may return null,
        // which must not be appended to a string.
        const char* reason = dlerror();
        error = "cannot load '" + path + "': " + (reason != nullptr ? reason : "unknown loader error");
        return nullptr;
    }
    library->handle = module;
#endif
    library->describe = reinterpret_cast<GetModulePropertiesFunction>(library->symbol("getModuleProperties"));
    library->make = reinterpret_cast<MakeModuleFunction>(library->symbol("makeModule"));
    // Looks each export up again by name so that the message can say which one is missing. Neither
    // pointer may be called before this loop has passed.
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
