// SPDX-License-Identifier: MIT
#include "partial_outputs.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;

enum SlotState : int { Free, Claimed, Writing, Finished };

struct Slot {
    std::atomic<int> state{Free};
    char temporary[kPathBytes];
    char final[kPathBytes];
};

Slot slots[kSlots];

// The signals that end the process by default and that a user or a closed pipe sends.
#if defined(_WIN32)
constexpr int kEndingSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
#endif
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");

void removeTemporary(const char* path) {
#if defined(_WIN32)
    DeleteFileA(path);
#else
    unlink(path);
#endif
}

bool replaceFile(const char* from, const char* to) {
#if defined(_WIN32)
    // Replaces the target in one step: there is no moment without a file under the name.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(from, to) == 0;
#endif
}

extern "C" void removeAndEnd(int signalNumber) {
    removePartialOutputs();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber); // delivered once the handler returns: the process ends by this signal
}

void catchEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signalNumber : kEndingSignals) {
#if defined(_WIN32)
        std::signal(signalNumber, removeAndEnd);
#else
        struct sigaction previous {};
        sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue; // started to ignore it (nohup, a background job)
        struct sigaction action {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        sigaction(signalNumber, &action, nullptr);
#endif
    }
}

} // namespace

int createPartialOutput(const char* finalPath, int& slot) {
    static constexpr char kSuffix[] = ".partial-XXXXXX";
    slot = -1;
    if (std::strlen(finalPath) + sizeof kSuffix > kPathBytes) return errno = ENAMETOOLONG, -1;
    catchEndingSignals();
#if !defined(_WIN32)
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (const int signalNumber : kEndingSignals) sigaddset(&ending, signalNumber);
    sigprocmask(SIG_BLOCK, &ending, &previous);
#endif
    int fd = -1;
    errno = EMFILE;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Claimed)) continue;
        std::strcpy(slots[i].final, finalPath);
        std::strcpy(slots[i].temporary, finalPath);
        std::strcat(slots[i].temporary, kSuffix);
        fd = mkstemp(slots[i].temporary);
        slots[i].state.store(fd >= 0 ? Writing : Free, std::memory_order_release);
        slot = fd >= 0 ? i : -1;
        break;
    }
#if !defined(_WIN32)
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
#endif
    return fd;
}

void finishPartialOutput(int slot) { slots[slot].state.store(Finished, std::memory_order_release); }

void discardPartialOutput(int slot) {
    removeTemporary(slots[slot].temporary);
    slots[slot].state.store(Free, std::memory_order_release);
}

bool publishPartialOutputs(const char*& failedPath) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != Finished) continue;
        if (!replaceFile(slot.temporary, slot.final)) return failedPath = slot.final, false;
        slot.state.store(Free, std::memory_order_release);
    }
    return true;
}

void removePartialOutputs() {
    for (Slot& slot : slots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == Writing || state == Finished) removeTemporary(slot.temporary);
    }
}
