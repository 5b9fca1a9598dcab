// SPDX-License-Identifier: MIT
// A small module of this interface that scales its input by a gain and may invert
// it, reports its output's state after each input change and sleeps while its input
// stands still. Each build breaks at most one rule, chosen by NQ_FIXTURE_FAULT, so
// that every check of the validator can be shown to catch the fault it is for.
#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

enum class Fault {
    None,
    AllocatesInProcess,
    WritesPastRange,
    LeavesSampleUnwritten,
    OutputsNan,
    OutputsSubnormal,
    ChangesControlWord,
    CrashesInOpen,
    HangsInProcess,
    ExportsThirdSymbol,
    AnnouncesFalseChange,
    WritesIntoInput,
    PrintsToStdout,
    ComputesOnSubnormals,
    LocksInProcess,
    StartsThreadInProcess,
    CrashesInDescribe,
    HangsInDescribe,
    CrashesInMake,
    HangsInMake,
    MakesNoModule,
    CrashesInProcess,
    ReportsNoOutputStates,
    NeverSleeps,
};
constexpr Fault kFault = static_cast<Fault>(NQ_FIXTURE_FAULT);

enum class Pin : int32_t { Input, Gain, Mode, Output, Count };

constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "Input", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::SampleBuffer, "Gain", "1", "2,0", 0},
    {kPinDirectionInput, PinDataType::List, "Mode", "0", "Pass,Invert", 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Output", "0", nullptr, 0},
};
static_assert(std::size(kPins) == static_cast<size_t>(Pin::Count));

// Volatile, so that the compiler can neither drop the work nor see the values.
void* volatile kept = nullptr;
int* volatile nowhere = nullptr;
volatile float tiny = 1e-40f;
volatile float product = 0.0f;
volatile long double widened = 0.0L;

// A lock taken and given back; a thread started and joined, which also allocates the
// thread's storage (Linux) or waits for it (Win32).
#if defined(_WIN32)
// Made when the library loads: a first use inside a process call would allocate.
struct SharedSection {
    CRITICAL_SECTION section;
    SharedSection() { InitializeCriticalSection(&section); }
} shared;
void lockOnce() {
    EnterCriticalSection(&shared.section);
    LeaveCriticalSection(&shared.section);
}
DWORD WINAPI doNothing(void*) { return 0; }
void startThread() {
    if (HANDLE thread = CreateThread(nullptr, 0, doNothing, nullptr, 0, nullptr)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
#else
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
void lockOnce() {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
}
void* doNothing(void*) { return nullptr; }
void startThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, doNothing, nullptr) == 0) pthread_join(thread, nullptr);
}
#endif
bool threadStarted = false; // one thread per process is enough to show, and quick under Wine
void hang() {
    for (;;) asm volatile(""); // a loop the compiler must keep
}

class FixtureModule : public NQModule_base {
public:
    FixtureModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    void open() override {
        if constexpr (kFault == Fault::CrashesInOpen) *nowhere = 1;
        if constexpr (kFault == Fault::PrintsToStdout) std::printf("fixture: opening\n");
        NQModule_base::open();
        setProcessFunction(processFunctionOf<&FixtureModule::processScaled>());
    }

    bool getPinProperties(int32_t index, PinProperties* props) override {
        void* const members[] = {&input, &gain, &mode, &output};
        if (index < 0 || index >= static_cast<int32_t>(Pin::Count)) return false;
        describePin(kPins[index], members[index], props);
        return true;
    }

    void onPinStateChange(NQPin&) override {
        if constexpr (kFault == Fault::AnnouncesFalseChange) callHost(HostRequest::ProcessFunctionChanged);
        const NQPin* in = getPin(static_cast<int32_t>(Pin::Input));
        streaming = in != nullptr && in->state == static_cast<int32_t>(PinState::Running);
        if constexpr (kFault != Fault::ReportsNoOutputStates) {
            if (NQPin* out = getPin(static_cast<int32_t>(Pin::Output))) {
                out->transmitStatus(getSampleClock(), static_cast<int32_t>(streaming ? PinState::Running : PinState::Once));
            }
        }
        stillValueRead = false;
        samplesBeforeSleep = getBlockSize();
    }

private:
    // A still input holds its first sample after the change: that, scaled, for a whole
    // block, so that all of the host's output buffer holds it; then Sleep.
    void processScaled(int32_t offset, int32_t frames) {
        const float sign = mode == 1 ? -1.0f : 1.0f;
        if (!streaming && !stillValueRead && frames > 0) {
            stillValue = input[offset] * gain[offset] * sign;
            stillValueRead = true;
        }
        int32_t end = offset + frames;
        if constexpr (kFault == Fault::LeavesSampleUnwritten) end -= frames > 0 ? 1 : 0;
        for (int32_t i = offset; i < end; ++i) output[i] = streaming ? input[i] * gain[i] * sign : stillValue;
        if (frames <= 0) return;
        if (!streaming && samplesBeforeSleep > 0 && kFault != Fault::NeverSleeps) {
            samplesBeforeSleep -= frames;
            if (samplesBeforeSleep <= 0) callHost(HostRequest::Sleep);
        }
        if constexpr (kFault == Fault::AllocatesInProcess) {
            kept = std::malloc(16);
            std::free(kept);
        }
        if constexpr (kFault == Fault::WritesPastRange) output[offset + frames] = 0.25f;
        if constexpr (kFault == Fault::OutputsNan) output[offset] = std::numeric_limits<float>::quiet_NaN();
        if constexpr (kFault == Fault::OutputsSubnormal) output[offset] = 1e-40f;
        if constexpr (kFault == Fault::WritesIntoInput) input[offset] = 0.5f;
        if constexpr (kFault == Fault::ChangesControlWord) {
            uint16_t control = 0;
            asm volatile("fnstcw %0" : "=m"(control));
            control ^= 0x0C00; // rounding toward zero
            asm volatile("fldcw %0" : : "m"(control));
        }
        if constexpr (kFault == Fault::ComputesOnSubnormals) {
            product = tiny * 1e30f; // SSE, with a normal result
            widened = tiny;         // the x87 unit loads the subnormal
        }
        if constexpr (kFault == Fault::LocksInProcess) lockOnce();
        if constexpr (kFault == Fault::StartsThreadInProcess) {
            if (!std::exchange(threadStarted, true)) startThread();
        }
        if constexpr (kFault == Fault::HangsInProcess) hang();
        if constexpr (kFault == Fault::CrashesInProcess) *nowhere = 1;
    }

    float* input = nullptr;
    float* gain = nullptr;
    int16_t mode = 0;
    float* output = nullptr;
    bool streaming = true;
    bool stillValueRead = false;
    float stillValue = 0.0f;
    int32_t samplesBeforeSleep = 0;
};

} // namespace

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    if constexpr (kFault == Fault::CrashesInDescribe) *nowhere = 1;
    if constexpr (kFault == Fault::HangsInDescribe) hang();
    return describeModule(index, props, {"fixture", "fixture", ""});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    if constexpr (kFault == Fault::CrashesInMake) *nowhere = 1;
    if constexpr (kFault == Fault::HangsInMake) hang();
    if constexpr (kFault == Fault::MakesNoModule) return nullptr;
    return makeModuleOf<FixtureModule>(index, kind, callback, hostData);
}

#if defined(NQ_FIXTURE_EXTRA_EXPORT)
NQ_EXPORT int32_t NQ_CALL fixtureExtra() { return 0; }
#endif
