// SPDX-License-Identifier: MIT
// The call hooks seen from the module's side: the calling module, loaded by this
// executable through the real boundary, makes one call of each family inside a
// process call, and the one layer must count it in that family and nowhere else;
// the host's own work in answering requests must not count at all.
#include "module_call.hpp"

#include "host/interposition/call_hooks.hpp"
#include "host/interposition/counted_scope.hpp"
#include "host/library/module_instance.hpp"
#include "tests/support/host_setup.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

#if defined(_WIN32)
// Runs a module that makes one chosen kind of call inside a 64-frame process call and compares the
// counts per family with a table. The library is loaded and its hooks installed first, then an
// instance is told through its call pin what to do, and only then does counting begin. One test
// counts through CountedScope, the other through an observer that forwards boundary calls to the
// counting layer. The counts, the watch and the observer are shared by the whole program, so each
// case must clear or restore them.
const std::string kLibrary = std::string(NQ_TEST_LIBRARY_DIR) + "/calling_module.dll";
#else
const std::string kLibrary = std::string(NQ_TEST_LIBRARY_DIR) + "/calling_module.so";
#endif

// The -1 for Count is a value no real counter should have, and it fails both checks made on the
// result, above zero and equal to zero.
int64_t countOf(const CallCounts& counts, CallFamily family) {
    switch (family) {
    case CallFamily::Allocation: return counts.allocations;
    case CallFamily::Lock: return counts.locks;
    case CallFamily::Thread: return counts.threads;
    case CallFamily::Math: return counts.mathCalls;
    case CallFamily::Count: break;
    }
    return -1;
}

// An empty family with alone set demands zero everywhere. With alone false, only the named family
// is checked and the others may hold anything.
struct CallCase {
    ModuleCall call;
    const char* name;
    std::optional<CallFamily> family; // none: nothing may count
    bool alone;                       // no other family may count
};

const CallCase kCases[] = {
    {ModuleCall::HostRequestsOnly, "host requests only", std::nullopt, true},
    {ModuleCall::Malloc, "malloc", CallFamily::Allocation, true},
    {ModuleCall::Calloc, "calloc", CallFamily::Allocation, true},
    {ModuleCall::Realloc, "realloc", CallFamily::Allocation, true},
    {ModuleCall::AlignedAllocation, "aligned allocation", CallFamily::Allocation, true},
    {ModuleCall::OperatorNew, "operator new", CallFamily::Allocation, true},
    {ModuleCall::Lock, "lock", CallFamily::Lock, true},
    {ModuleCall::Wait, "wait", CallFamily::Lock, true},
    {ModuleCall::Sleep, "sleep", CallFamily::Lock, true},
    // Starting a thread allocates its thread-local storage or waits for it.
    {ModuleCall::StartThread, "thread", CallFamily::Thread, false},
    {ModuleCall::Sin, "sin", CallFamily::Math, true},
    {ModuleCall::Cos, "cos", CallFamily::Math, true},
    {ModuleCall::Exp, "exp", CallFamily::Math, true},
    {ModuleCall::Log, "log", CallFamily::Math, true},
    {ModuleCall::Pow, "pow", CallFamily::Math, true},
#if !defined(_WIN32)
    {ModuleCall::SinCos, "sincos", CallFamily::Math, true},
    {ModuleCall::SinF, "sinf", CallFamily::Math, true},
    {ModuleCall::CosF, "cosf", CallFamily::Math, true},
    {ModuleCall::ExpF, "expf", CallFamily::Math, true},
    {ModuleCall::LogF, "logf", CallFamily::Math, true},
    {ModuleCall::PowF, "powf", CallFamily::Math, true},
#endif
};

constexpr int32_t kInput = static_cast<int32_t>(CallingModulePin::Input);
constexpr int32_t kCall = static_cast<int32_t>(CallingModulePin::Call);

std::unique_ptr<ModuleLibrary> loadCallingModule() {
    auto library = loadLibrary(kLibrary);
    std::string error;
    // A failed installation is recorded as a test failure, but the library is still returned, so
    // the caller's own assertion passes and the test goes on.
    if (library != nullptr && !installCallHooks(kLibrary, error)) ADD_FAILURE() << error;
    return library;
}

// Does all the preparation before the caller starts counting, so that allocations made by opening
// and pin changes stay out of the result. The call is selected before the input pin is set
// running. Returns null when no instance could be made, which the caller must check.
std::unique_ptr<ModuleInstance> openInstance(const ModuleLibrary& library, ModuleCall call) {
    auto instance = makeInstance(library, 44100.0f, 64);
    if (instance == nullptr) return nullptr;
    instance->open();
    instance->setList(kCall, static_cast<int16_t>(call));
    instance->sendPinStatus(kCall, PinState::Once);
    instance->sendPinStatus(kInput, PinState::Running);
    return instance;
}

// Feeds the layer from the boundary with a chosen watch, as the validator does.
class WatchedBoundary final : public BoundaryObserver {
public:
    // The watch is chosen before the observer is registered, so no boundary call arrives under an
    // earlier setting. The final take throws away whatever was counted before, and the case starts
    // from zero.
    explicit WatchedBoundary(WatchedEntries entries) {
        watchEntries(entries);
        setBoundaryObserver(this);
        takeCallCounts();
    }
    // The observer is registered as a raw pointer to this object, so it must be removed before the
    // object dies. Resetting the watch keeps this case's choice from leaking into later tests.
    ~WatchedBoundary() {
        setBoundaryObserver(nullptr);
        watchEntries(WatchedEntries::None);
    }
    void enter(const BoundaryCallRecord& call) override { enterBoundaryCall(call); }
    void leave(const BoundaryCallRecord& call) override { leaveBoundaryCall(call); }
};

} // namespace

TEST(CallHooks, EachFamilyIsCountedFromTheModuleAndTheHostsWorkIsNot) {
    auto library = loadCallingModule();
    ASSERT_TRUE(library);
    for (const CallCase& entry : kCases) {
        // A fresh instance per row keeps one call's pin settings and recorded requests from
        // affecting the next.
        auto instance = openInstance(*library, entry.call);
        ASSERT_TRUE(instance) << entry.name;
        CallCounts counts;
        {
            // The inner block limits counting to the process call; counts is read only after the
            // scope has ended.
            CountedScope scope(counts);
            ASSERT_TRUE(instance->process(0, 64)) << entry.name;
        }
        for (int f = 0; f < static_cast<int>(CallFamily::Count); ++f) {
            const auto family = static_cast<CallFamily>(f);
            // An empty optional equals no family, so the host-requests row takes the other branch
            // each time. For malloc, allocations must be above 0 while locks, threads and math
            // calls must be 0.
            if (entry.family == family) {
                EXPECT_GT(countOf(counts, family), 0) << entry.name << " in family " << f;
            } else if (entry.alone) {
                EXPECT_EQ(countOf(counts, family), 0) << entry.name << " in family " << f;
            }
        }
        if (entry.call == ModuleCall::HostRequestsOnly) {
            // Proves that the module really kept the host busy; otherwise the zero counts of this
            // row would say nothing about the host's work.
            EXPECT_GE(instance->requests().size(), 100u);
        }
    }
}

// The validator watches process and event calls only; an open allocates its pins.
TEST(CallHooks, TheWatchDecidesWhichEntryCallsCount) {
    struct WatchCase {
        WatchedEntries entries;
        const char* name;
        bool countsOpen;
        bool countsProcess;
    };
    const WatchCase cases[] = {
        {WatchedEntries::Every, "every entry", true, true},
        {WatchedEntries::AudioPath, "audio path", false, true},
        {WatchedEntries::None, "none", false, false},
    };
    auto library = loadCallingModule();
    ASSERT_TRUE(library);
    for (const WatchCase& entry : cases) {
        auto instance = makeInstance(*library, 44100.0f, 64);
        ASSERT_TRUE(instance);
        // Declared after the instance, so making the instance is not counted, and the observer is
        // gone again before the instance is destroyed.
        const WatchedBoundary boundary(entry.entries);
        instance->open();
        // Taking the counts also clears them. For the audio path row, open must leave allocations
        // at 0 while the later process call must raise them.
        EXPECT_EQ(takeCallCounts().allocations > 0, entry.countsOpen) << entry.name;
        instance->setList(kCall, static_cast<int16_t>(ModuleCall::Malloc));
        instance->sendPinStatus(kCall, PinState::Once);
        // Discards whatever the two pin changes counted, so that the next reading covers the
        // process call alone.
        takeCallCounts();
        ASSERT_TRUE(instance->process(0, 64));
        EXPECT_EQ(takeCallCounts().allocations > 0, entry.countsProcess) << entry.name;
    }
}
