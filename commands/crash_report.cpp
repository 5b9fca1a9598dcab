// SPDX-License-Identifier: MIT
#include "crash_report.hpp"

#include "host/child/call_ring.hpp"
#include "host/library/boundary_observer.hpp"
#include "host/services/exit_status.hpp"
#include "host/services/partial_outputs.hpp"

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

CallRing recordedCalls = [] {
    CallRing ring{};
    ring.magic = kRingMagic;
    return ring;
}();
CallRecorder recorder(recordedCalls);

// Only stores into a fixed buffer: this runs inside a signal handler.
void append(char* line, size_t& used, size_t size, const char* words) {
    while (*words != '\0' && used + 1 < size) line[used++] = *words++;
    line[used] = '\0';
}

// "nqhost: a module crashed with WHAT in CALL\n" into `line`; returns its length.
size_t crashLine(const char* what, char* line, size_t size) {
    size_t used = 0;
    append(line, used, size, "nqhost: the module crashed with ");
    append(line, used, size, what);
    const uint32_t written = __atomic_load_n(&recordedCalls.written, __ATOMIC_ACQUIRE);
    if (written == 0) {
        append(line, used, size, " before any module call");
    } else {
        char call[160];
        describeCallInto(recordedCalls.entries[(written - 1) % kRingCapacity], call, sizeof call);
        append(line, used, size, __atomic_load_n(&recordedCalls.moduleDepth, __ATOMIC_ACQUIRE) > 0 ? " in " : " after ");
        append(line, used, size, call);
    }
    append(line, used, size, "\n");
    return used;
}

#if defined(_WIN32)

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

const char* exceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return " (access violation)";
    case EXCEPTION_STACK_OVERFLOW: return " (stack overflow)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return " (integer divide by zero)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return " (illegal instruction)";
    case EXCEPTION_IN_PAGE_ERROR: return " (in-page error)";
    case EXCEPTION_BREAKPOINT: return " (breakpoint)";
    default: return "";
    }
}

LONG WINAPI reportException(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    char what[64] = "exception 0x";
    size_t used = 12;
    for (int shift = 28; shift >= 0; shift -= 4) what[used++] = "0123456789ABCDEF"[(code >> shift) & 0xF];
    what[used] = '\0';
    append(what, used, sizeof what, exceptionName(code));
    char line[400];
    const size_t length = crashLine(what, line, sizeof line);
    DWORD ignored = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &ignored, nullptr);
    removePartialOutputs(); // async-signal-safe: the run's unfinished files go with it
    TerminateProcess(GetCurrentProcess(), exitCode(ExitStatus::ModuleCrashed));
    return EXCEPTION_EXECUTE_HANDLER;
}

#else

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGABRT: return "SIGABRT (aborted)";
    case SIGTRAP: return "SIGTRAP (trap)";
    case SIGSYS: return "SIGSYS (bad system call)";
    default: return "a fatal signal";
    }
}

void reportSignal(int signal) {
    char line[400];
    const size_t length = crashLine(signalName(signal), line, sizeof line);
    for (size_t done = 0; done < length;) {
        const ssize_t wrote = write(STDERR_FILENO, line + done, length - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    removePartialOutputs(); // async-signal-safe: the run's unfinished files go with it
    _exit(exitCode(ExitStatus::ModuleCrashed));
}

#endif

} // namespace

void keepCrashesQuiet() {
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithExceptionCode);
#else
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
}

void reportModuleCrashes() {
    setBoundaryObserver(&recorder);
#if defined(_WIN32)
    SetUnhandledExceptionFilter(reportException);
#else
    // Its own stack, so that a module that overflows the stack is reported too.
    static char handlerStack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_handler = reportSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
#endif
}
