// SPDX-License-Identifier: MIT
// Hosts and plug-in scanners load and unload a module library over and over in one
// process. Each built library goes through that cycle many times (load, describe,
// make, open, process, close, unload) and must leave the process's memory, thread-local
// storage slots, handles and descriptors where they were.
#include "host/library/module_instance.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <malloc.h>

#include <fstream>
#endif

namespace {

// Past the thousand or so loads after which a process that loses a thread-local
// storage slot per load has none left. NQ_UNLOAD_CYCLES asks for a longer run.
#if defined(NQ_SANITIZE)
// The sanitizers measure their own allocator here (quarantine, shadow memory), and the
// C++ runtime is the program's: this run looks for crashes, sanitizer reports and
// descriptors only.
constexpr int kDefaultCycles = 200;
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr int kDefaultCycles = 2000;
constexpr bool kMemoryIsMeasurable = true;
#endif

int cycles() {
    const char* requested = std::getenv("NQ_UNLOAD_CYCLES");
    const int count = requested != nullptr ? std::atoi(requested) : 0;
    return count > 0 ? count : kDefaultCycles;
}

// Cycles run before the first reading, so that what the host and the loader set up
// once (caches, first-use buffers) is not counted as growth.
constexpr int kWarmUpCycles = 20;
constexpr double kAllowedGrowthPerCycle = 1024.0; // bytes

struct LibraryCase {
    const char* name;
};

const LibraryCase kLibraries[] = {{"korvane"}, {"stepgrid"}};

void PrintTo(const LibraryCase& library, std::ostream* out) { *out << library.name; }

// One full cycle; empty when it went through, else what failed.
std::string runCycle(const std::string& path) {
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, error);
    if (!library) return error;
    ModuleProperties props{};
    if (library->getModuleProperties(0, &props) == 0) return "getModuleProperties(0) answered 0";
    std::unique_ptr<ModuleInstance> instance = ModuleInstance::make(*library, error);
    if (!instance) return error;
    instance->setSampleRate(44100.0f);
    instance->setBlockSize(64);
    instance->open();
    if (!instance->process(0, 64)) return "the process function was not called";
    const intptr_t closed = instance->close();
    if (closed != 1) return "Close answered " + std::to_string(closed) + " instead of 1";
    instance.reset();
    return {};
}

#if defined(_WIN32)

struct ProcessFigures {
    double privateBytes = 0; // committed memory of the process alone (heaps, stacks)
    DWORD nextTlsIndex = TLS_OUT_OF_INDEXES;
    bool handleCountKnown = false;
    DWORD handles = 0;
};

// Summed over the address space: Wine answers GetProcessMemoryInfo's PrivateUsage with 0.
double committedPrivateBytes() {
    double total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<double>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

ProcessFigures readFigures() {
    ProcessFigures figures;
    figures.privateBytes = committedPrivateBytes();
    figures.nextTlsIndex = TlsAlloc();
    if (figures.nextTlsIndex != TLS_OUT_OF_INDEXES) TlsFree(figures.nextTlsIndex);
    // Wine answers the call with a count of 0: no figure there.
    figures.handleCountKnown = GetProcessHandleCount(GetCurrentProcess(), &figures.handles) != 0 && figures.handles != 0;
    return figures;
}

std::ostream& operator<<(std::ostream& out, const ProcessFigures& figures) {
    out << "private bytes " << figures.privateBytes << " B, next TLS index " << figures.nextTlsIndex;
    if (figures.handleCountKnown) out << ", " << figures.handles << " handles";
    return out;
}

void expectUnchanged(const ProcessFigures& before, const ProcessFigures& after, int cycles) {
    EXPECT_LT((after.privateBytes - before.privateBytes) / cycles, kAllowedGrowthPerCycle)
        << "private bytes grew from " << before.privateBytes << " to " << after.privateBytes;
    EXPECT_NE(before.nextTlsIndex, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(after.nextTlsIndex, before.nextTlsIndex) << "the next free thread-local storage slot moved";
    if (before.handleCountKnown && after.handleCountKnown) {
        EXPECT_EQ(after.handles, before.handles) << "handles left open";
    }
}

#else

struct ProcessFigures {
    double heapInUse = 0;     // bytes handed out by malloc, mapped chunks included
    double addressSpace = 0;  // bytes, VmSize
    int descriptors = 0;
};

double addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    ADD_FAILURE() << "no VmSize in /proc/self/status";
    return 0;
}

int openDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        ADD_FAILURE() << "cannot list /proc/self/fd";
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

ProcessFigures readFigures() {
    const struct mallinfo2 heap = mallinfo2();
    return {static_cast<double>(heap.uordblks + heap.hblkhd), addressSpaceBytes(), openDescriptors()};
}

std::ostream& operator<<(std::ostream& out, const ProcessFigures& figures) {
    return out << "heap in use " << figures.heapInUse << " B, VmSize " << figures.addressSpace << " B, "
               << figures.descriptors << " descriptors";
}

void expectUnchanged(const ProcessFigures& before, const ProcessFigures& after, int cycles) {
    EXPECT_EQ(after.descriptors, before.descriptors) << "descriptors left open";
    if (!kMemoryIsMeasurable) return;
    EXPECT_LT((after.heapInUse - before.heapInUse) / cycles, kAllowedGrowthPerCycle)
        << "heap in use grew from " << before.heapInUse << " to " << after.heapInUse << " bytes";
    EXPECT_LT((after.addressSpace - before.addressSpace) / cycles, kAllowedGrowthPerCycle)
        << "address space grew from " << before.addressSpace << " to " << after.addressSpace << " bytes";
}

#endif

class LibraryUnload : public testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryUnload, repeated_load_and_unload_leaves_the_process_as_it_was) {
    const std::string path = distLibrary(GetParam().name);
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) {
        const std::string failure = runCycle(path);
        ASSERT_EQ(failure, "") << "warm-up cycle " << cycle;
    }
    const int count = cycles();
    const ProcessFigures before = readFigures();
    for (int cycle = 0; cycle < count; ++cycle) {
        const std::string failure = runCycle(path);
        ASSERT_EQ(failure, "") << "cycle " << cycle << " of " << count;
    }
    const ProcessFigures after = readFigures();
    std::cout << GetParam().name << ", " << count << " cycles: before " << before << "; after " << after << "\n";
    expectUnchanged(before, after, count);
}

INSTANTIATE_TEST_SUITE_P(BuiltLibraries, LibraryUnload, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<LibraryCase>& param) { return std::string(param.param.name); });

} // namespace
