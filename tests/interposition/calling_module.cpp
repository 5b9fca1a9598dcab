// SPDX-License-Identifier: MIT
// A module that copies its input and, in each process call, makes the one call its
// "Call" pin names: an allocation, a lock, a wait, a sleep, a thread, a maths
// function, or only host requests. It shows each family of the call hooks reaching
// a module library through its imports, on every platform.
#include "module_call.hpp"

#include "module/library_exports.hpp"
#include "module/module_base.hpp"
#include "module/pin_table.hpp"

#include <cstdlib>
#include <iterator>
#include <new>

#if defined(_WIN32)
#include <windows.h>

#include <malloc.h>

// MinGW links its own maths into the module; a module built with another toolchain
// imports the C runtime's, as these pointers into the import table do.
extern "C" {
// On 32-bit x86 a C name gets a leading underscore, so this links as __imp__sin, the import table
// slot of _sin. Each call reads the slot again, so a function address put there later is the one
// called.
extern double(__cdecl* _imp__sin)(double);
extern double(__cdecl* _imp__cos)(double);
extern double(__cdecl* _imp__exp)(double);
extern double(__cdecl* _imp__log)(double);
extern double(__cdecl* _imp__pow)(double, double);
}
#else
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <cmath>
#endif

namespace {

// Row order must follow CallingModulePin and the members array in getPinProperties. The Call row
// takes its items from kModuleCallItems, so its default "0" selects HostRequestsOnly.
constexpr PinTableEntry kPins[] = {
    {kPinDirectionInput, PinDataType::SampleBuffer, "Input", "0", nullptr, 0},
    {kPinDirectionInput, PinDataType::List, "Call", "0", kModuleCallItems, 0},
    {kPinDirectionOutput, PinDataType::SampleBuffer, "Output", "0", nullptr, 0},
};
// Catches a missing or extra row, but not two rows that have changed places.
static_assert(std::size(kPins) == static_cast<size_t>(CallingModulePin::Count));

// Volatile, so that the compiler can neither drop the calls nor fold their results.
void* volatile kept = nullptr;
// Lies inside the domain of every function called with it: log(0.5) is about -0.693 and pow(0.5,
// 0.5) about 0.707, so no error path is taken.
volatile double argument = 0.5;
volatile double result = 0.0;
volatile float argumentF = 0.5f;
volatile float resultF = 0.0f;

#if defined(_WIN32)
DWORD WINAPI doNothing(void*) { return 0; }

// Built with the module, so that a process call that locks or waits does only that and does not
// also create the object it uses.
struct Primitives {
    CRITICAL_SECTION section;
    // Manual reset and signalled from the start: a wait succeeds at once and does not reset it, so
    // every later process call finds it signalled too.
    HANDLE signalled = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    Primitives() { InitializeCriticalSection(&section); }
    ~Primitives() {
        DeleteCriticalSection(&section);
        CloseHandle(signalled);
    }
};

// Runs the one case that matches. A value without a case here, such as one processCalling handles
// itself, does nothing.
void makeCall(ModuleCall call, Primitives& primitives) {
    switch (call) {
    case ModuleCall::AlignedAllocation:
        // Memory from _aligned_malloc must go back through _aligned_free, never free. A failed
        // allocation gives null, which _aligned_free accepts.
        kept = _aligned_malloc(64, 64);
        _aligned_free(kept);
        break;
    case ModuleCall::Lock:
        EnterCriticalSection(&primitives.section);
        LeaveCriticalSection(&primitives.section);
        break;
    case ModuleCall::Wait: WaitForSingleObject(primitives.signalled, 0); break;
    // Zero gives up the rest of the time slice at most, so the call is made without a timed delay.
    case ModuleCall::Sleep: Sleep(0); break;
    case ModuleCall::StartThread:
        if (HANDLE thread = CreateThread(nullptr, 0, doNothing, nullptr, 0, nullptr)) {
            // The thread has ended before the process call returns, so none is left running in
            // this library's code. Closing the handle alone would not wait for it.
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        break;
    case ModuleCall::Sin: result = _imp__sin(argument); break;
    case ModuleCall::Cos: result = _imp__cos(argument); break;
    case ModuleCall::Exp: result = _imp__exp(argument); break;
    case ModuleCall::Log: result = _imp__log(argument); break;
    case ModuleCall::Pow: result = _imp__pow(argument, argument); break;
    default: break;
    }
}
#else
void* doNothing(void*) { return nullptr; }

struct Primitives {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    sem_t semaphore;
    // Shared between threads of this process only, with a count of zero: a wait without a post
    // before it would block.
    Primitives() { sem_init(&semaphore, 0, 0); }
    ~Primitives() { sem_destroy(&semaphore); }
};

void makeCall(ModuleCall call, Primitives& primitives) {
    switch (call) {
    case ModuleCall::AlignedAllocation: {
        // posix_memalign needs an alignment that is a power of two and a multiple of the pointer
        // size; 64 is both.
        void* memory = nullptr;
        if (posix_memalign(&memory, 64, 64) == 0) kept = memory;
        std::free(kept);
        break;
    }
    case ModuleCall::Lock:
        pthread_mutex_lock(&primitives.mutex);
        pthread_mutex_unlock(&primitives.mutex);
        break;
    case ModuleCall::Wait:
        // The post takes the count from 0 to 1 and the wait takes it back to 0, so the wait does
        // not block and the next process call starts from the same state.
        sem_post(&primitives.semaphore);
        sem_wait(&primitives.semaphore);
        break;
    case ModuleCall::Sleep: {
        const timespec none{0, 0};
        nanosleep(&none, nullptr);
        break;
    }
    case ModuleCall::StartThread: {
        pthread_t thread;
        // The thread id is only set when creation succeeds, so the join depends on it.
        if (pthread_create(&thread, nullptr, doNothing, nullptr) == 0) pthread_join(thread, nullptr);
        break;
    }
    case ModuleCall::Sin: result = std::sin(argument); break;
    case ModuleCall::Cos: result = std::cos(argument); break;
    case ModuleCall::Exp: result = std::exp(argument); break;
    case ModuleCall::Log: result = std::log(argument); break;
    case ModuleCall::Pow: result = std::pow(argument, argument); break;
    case ModuleCall::SinCos: {
        double sine = 0.0, cosine = 0.0;
        sincos(argument, &sine, &cosine);
        // Storing the sum in a volatile uses both outputs, so neither half of the call can be
        // dropped.
        result = sine + cosine;
        break;
    }
    case ModuleCall::SinF: resultF = sinf(argumentF); break;
    case ModuleCall::CosF: resultF = cosf(argumentF); break;
    case ModuleCall::ExpF: resultF = expf(argumentF); break;
    case ModuleCall::LogF: resultF = logf(argumentF); break;
    case ModuleCall::PowF: resultF = powf(argumentF, argumentF); break;
    default: break;
    }
}
#endif

class CallingModule : public NQModule_base {
public:
    CallingModule(HostCallback callback, void* hostData) noexcept : NQModule_base(callback, hostData) {}

    void open() override {
        NQModule_base::open();
        setProcessFunction(processFunctionOf<&CallingModule::processCalling>());
    }

    bool getPinProperties(int32_t index, PinProperties* props) override {
        // One index picks both the row and the member, so this order must change together with
        // kPins and CallingModulePin.
        void* const members[] = {&input, &call, &output};
        // Tested before either array is read; an unknown index leaves props as it was.
        if (index < 0 || index >= static_cast<int32_t>(CallingModulePin::Count)) return false;
        describePin(kPins[index], members[index], props);
        return true;
    }

private:
    // Copies frames samples from offset on, so offset 64 with 32 frames writes 64 to 95, then
    // makes the selected call. The pin is read anew each time, so a new selection takes effect at
    // the next process call.
    void processCalling(int32_t offset, int32_t frames) {
        for (int32_t i = offset; i < offset + frames; ++i) output[i] = input[i];
        // An empty block makes none of the calls.
        if (frames <= 0) return;
        switch (static_cast<ModuleCall>(call)) {
        case ModuleCall::HostRequestsOnly:
            for (int i = 0; i < 100; ++i) callHost(HostRequest::GetSampleClock);
            break;
        case ModuleCall::Malloc:
            kept = std::malloc(16);
            std::free(kept);
            break;
        case ModuleCall::Calloc:
            kept = std::calloc(4, 4);
            std::free(kept);
            break;
        case ModuleCall::Realloc:
            // With a null pointer realloc allocates as malloc does, but the call still goes
            // through realloc.
            kept = std::realloc(nullptr, 32);
            std::free(kept);
            break;
        case ModuleCall::OperatorNew:
            // The nothrow form gives null on failure instead of throwing out of the process call,
            // and delete[] accepts null.
            kept = new (std::nothrow) int[4];
            delete[] static_cast<int*>(kept);
            break;
        default: makeCall(static_cast<ModuleCall>(call), primitives);
        }
    }

    float* input = nullptr;
    // As wide as ModuleCall's underlying type, so the casts in processCalling lose nothing.
    int16_t call = 0;
    float* output = nullptr;
    Primitives primitives;
};

} // namespace

NQ_EXPORT int32_t NQ_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return describeModule(index, props, {"calling", "calling", ""});
}

NQ_EXPORT ModuleRecord* NQ_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* hostData) {
    return makeModuleOf<CallingModule>(index, kind, callback, hostData);
}
