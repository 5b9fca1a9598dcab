// SPDX-License-Identifier: MIT
#include "partial_outputs.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#if defined(_WIN32)
#include "host/library/utf8_path.hpp"

#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
constexpr char kMarker[] = ".partial-";
constexpr size_t kRandomLetters = 6;
constexpr size_t kNameBytes = 255; // the longest file name of the file systems written to
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

#if defined(_WIN32)
using Keeper = HANDLE;
const Keeper kNoKeeper = INVALID_HANDLE_VALUE;
constexpr const char* kSeparators = "/\\";
#else
using Keeper = int;
constexpr Keeper kNoKeeper = -1;
constexpr const char* kSeparators = "/";
#endif

enum SlotState : int { Free, Claimed, Writing, Finished };

struct Slot {
    std::atomic<int> state{Free};
    Keeper keeper = kNoKeeper; // holds the temporary, so that no other run takes it for one left behind
    char temporary[kPathBytes + sizeof kMarker + kRandomLetters];
    char final[kPathBytes];
};

Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");

#if !defined(_WIN32)

constexpr int kDirectorySlots = 4;
constexpr int kDirectoryFiles = 8;

// A partial output directory and the names of the files made in it, which is all a
// signal handler needs to empty and remove it: it cannot list a directory.
struct DirectorySlot {
    std::atomic<int> state{Free};
    int keeper = -1; // the directory, open and locked for as long as it is in the table
    std::atomic<int> fileCount{0};
    char files[kDirectoryFiles][kNameBytes + 1];
    bool replaces = false; // the final name holds a directory that this one takes the place of
    unsigned long long replacedDevice = 0, replacedInode = 0;
    char temporary[kPathBytes + sizeof kMarker + kRandomLetters];
    char final[kPathBytes];
};

DirectorySlot directorySlots[kDirectorySlots];

#endif

// The temporary's name up to its random letters: the final name, cut at a character
// where the marker and the letters would not fit a file name otherwise.
std::string temporaryStem(const std::string& finalPath) {
    const size_t separator = finalPath.find_last_of(kSeparators);
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    constexpr size_t room = kNameBytes - (sizeof kMarker - 1) - kRandomLetters;
    size_t length = finalPath.size() - nameStart;
    if (length > room) {
        length = room;
        while (length > 0 && (static_cast<unsigned char>(finalPath[nameStart + length]) & 0xC0) == 0x80) --length;
    }
    return finalPath.substr(0, nameStart + length) + kMarker;
}


// NAME.partial-XXXXXX, XXXXXX six letters or digits: a temporary made beside NAME.
bool isTemporaryOf(const std::string& stemName, const char* name) {
    const size_t length = std::strlen(name);
    if (length != stemName.size() + kRandomLetters || std::strncmp(name, stemName.c_str(), stemName.size()) != 0) {
        return false;
    }
    for (const char* letter = name + stemName.size(); *letter != '\0'; ++letter) {
        if (std::strchr(kLetters, *letter) == nullptr) return false;
    }
    return true;
}

void fillRandomLetters(char* letters) {
    static std::mt19937_64 generator(std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32));
    for (size_t i = 0; i < kRandomLetters; ++i) letters[i] = kLetters[generator() % (sizeof kLetters - 1)];
    letters[kRandomLetters] = '\0';
}

#if defined(_WIN32)

// A live writer holds its temporary open without sharing deletion, so that a delete
// from any other process fails: one that succeeds takes a temporary whose writer is gone.
void removeStaleTemporaries(const std::string& stem) {
    const std::string directory = directoryOf(stem);
    const std::string stemName = stem.substr(stem.find_last_of(kSeparators) + 1);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wideFromUtf8(stem + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = utf8FromWide(found.cFileName);
        if (isTemporaryOf(stemName, name.c_str())) DeleteFileW(wideFromUtf8(directory + name).c_str());
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
}

int createTemporary(Slot& slot, size_t stemLength) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(slot.temporary + stemLength);
        const HANDLE file = CreateFileW(wideFromUtf8(slot.temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
            return -1;
        }
        const HANDLE process = GetCurrentProcess();
        DuplicateHandle(process, file, process, &slot.keeper, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    }
    return errno = EEXIST, -1;
}

// Deleted through the keeper, the one handle allowed to, once the last handle closes.
void removeTemporary(Slot& slot) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(slot.keeper, FileDispositionInfo, &disposition, sizeof disposition);
}

void releaseKeeper(Slot& slot) {
    CloseHandle(slot.keeper);
    slot.keeper = kNoKeeper;
}

// Renamed through the keeper: no other process can delete the temporary meanwhile.
bool replaceFile(Slot& slot) {
    std::vector<wchar_t> full(kPathBytes);
    const DWORD fullLength = GetFullPathNameW(wideFromUtf8(slot.final).c_str(), kPathBytes, full.data(), nullptr);
    if (fullLength == 0 || fullLength >= kPathBytes) return errno = ENAMETOOLONG, false;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + fullLength * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = fullLength * sizeof(wchar_t);
    std::memcpy(rename->FileName, full.data(), fullLength * sizeof(wchar_t));
    if (SetFileInformationByHandle(slot.keeper, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0) {
        return true;
    }
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

#else

// A writer locks its temporary while it has no permissions and holds the lock until
// the temporary is renamed or removed: one with permissions that another run can lock
// was left by a writer that is gone. A temporary being made is never taken.
void removeIfWriterGone(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {}, named {};
    const bool gone = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && (opened.st_mode & 07777) != 0 &&
                      flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (gone && lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        unlink(path.c_str());
    }
    ::close(fd);
}

// Removes every entry of the directory open on `fd` but a directory, links unfollowed,
// then the directory at `path` when it still is the one open and is empty.
void removeDirectoryOfFiles(int fd, const char* path) {
    const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        struct stat status {};
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode)) {
            unlinkat(fd, entry->d_name, 0);
        }
    }
    closedir(entries);
    struct stat opened {}, named {};
    if (fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
        rmdir(path);
    }
}

// A writer holds its partial directory locked from just after making it until it is
// renamed or removed: one that another run can lock was left by a writer that is gone.
// (One made that instant and taken makes its writer fail on its next file, not lose one.)
void removeDirectoryIfWriterGone(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) removeDirectoryOfFiles(fd, path.c_str());
    ::close(fd);
}

void removeStaleTemporaries(const std::string& stem) {
    const std::string directory = directoryOf(stem);
    const std::string stemName = stem.substr(stem.find_last_of(kSeparators) + 1);
    DIR* entries = opendir(directory.c_str());
    if (entries == nullptr) return;
    while (const dirent* entry = readdir(entries)) {
        if (!isTemporaryOf(stemName, entry->d_name)) continue;
        const std::string path = directory + entry->d_name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) removeDirectoryIfWriterGone(path);
        else removeIfWriterGone(path);
    }
    closedir(entries);
}

int createTemporary(Slot& slot, size_t stemLength) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(slot.temporary + stemLength);
        const int fd = open(slot.temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        slot.keeper = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (slot.keeper < 0 || flock(fd, LOCK_EX) != 0) {
            const int error = errno;
            unlink(slot.temporary);
            if (slot.keeper >= 0) ::close(slot.keeper);
            ::close(fd);
            return errno = error, -1;
        }
        return fd;
    }
    return errno = EEXIST, -1;
}

void removeTemporary(Slot& slot) { unlink(slot.temporary); }

void releaseKeeper(Slot& slot) {
    ::close(slot.keeper);
    slot.keeper = kNoKeeper;
}

bool replaceFile(Slot& slot) { return std::rename(slot.temporary, slot.final) == 0; }

#endif

extern "C" void removeAndEnd(int signalNumber) {
    removePartialOutputs();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber); // delivered once the handler returns: the process ends by this signal
}

#if defined(_WIN32)

void catchEndingSignals() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signalNumber, removeAndEnd);
}

#else

// Every signal whose default action ends the process that a user, a closed pipe, a
// timer or a resource limit sends; those of a fault are the crash report's.
const sigset_t& endingSignals() {
    static const sigset_t signals = [] {
        sigset_t set;
        sigemptyset(&set);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                       SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO}) {
            sigaddset(&set, signalNumber);
        }
#if defined(SIGPWR)
        sigaddset(&set, SIGPWR);
#endif
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) sigaddset(&set, signalNumber);
        return set;
    }();
    return signals;
}

// Only where the process has the default action: one it ignores (nohup, a background
// job) stays ignored, and a handler of someone else stays theirs.
void catchEndingSignals() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    action.sa_mask = endingSignals();
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction previous {};
        if (sigismember(&endingSignals(), signalNumber) != 1 || sigaction(signalNumber, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_DFL && (previous.sa_flags & SA_SIGINFO) == 0) sigaction(signalNumber, &action, nullptr);
    }
}

#endif

// Claims a free slot for `finalPath` and makes its temporary; -1 with errno set.
int claimSlot(const char* finalPath, const std::string& stem, int& slot) {
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Claimed)) continue;
        std::strcpy(slots[i].final, finalPath);
        std::strcpy(slots[i].temporary, stem.c_str());
        const int fd = createTemporary(slots[i], stem.size());
        slots[i].state.store(fd >= 0 ? Writing : Free, std::memory_order_release);
        slot = fd >= 0 ? i : -1;
        return fd;
    }
    return errno = EMFILE, -1;
}

#if !defined(_WIN32)

int createTemporaryDirectory(DirectorySlot& slot, size_t stemLength) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fillRandomLetters(slot.temporary + stemLength);
        if (mkdir(slot.temporary, 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const int fd = open(slot.temporary, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        slot.keeper = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (slot.keeper < 0 || flock(slot.keeper, LOCK_EX) != 0) {
            const int error = errno;
            rmdir(slot.temporary);
            if (slot.keeper >= 0) ::close(slot.keeper);
            if (fd >= 0) ::close(fd);
            slot.keeper = -1;
            return errno = error, -1;
        }
        return fd;
    }
    return errno = EEXIST, -1;
}

int claimDirectorySlot(const char* finalPath, const std::string& stem, int& slot) {
    for (int i = 0; i < kDirectorySlots; ++i) {
        DirectorySlot& claimed = directorySlots[i];
        int expected = Free;
        if (!claimed.state.compare_exchange_strong(expected, Claimed)) continue;
        std::strcpy(claimed.final, finalPath);
        std::strcpy(claimed.temporary, stem.c_str());
        claimed.fileCount.store(0);
        claimed.replaces = false;
        const int fd = createTemporaryDirectory(claimed, stem.size());
        claimed.state.store(fd >= 0 ? Writing : Free, std::memory_order_release);
        slot = fd >= 0 ? i : -1;
        return fd;
    }
    return errno = EMFILE, -1;
}

// Async-signal-safe: the files entered, then the directory, by the names kept.
void removeTemporaryDirectory(DirectorySlot& slot) {
    const int count = slot.fileCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) unlinkat(slot.keeper, slot.files[i], 0);
    rmdir(slot.temporary);
}

void releaseDirectory(DirectorySlot& slot) {
    ::close(slot.keeper);
    slot.keeper = -1;
    slot.state.store(Free, std::memory_order_release);
}

// The directory that held the final name is swapped out whole, so that the name
// always holds one complete directory or the other; what the swap brings out is
// removed only when it is the directory looked at before.
bool replaceDirectory(DirectorySlot& slot) {
    if (!slot.replaces) return std::rename(slot.temporary, slot.final) == 0;
    if (renameat2(AT_FDCWD, slot.temporary, AT_FDCWD, slot.final, RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL) errno = EOPNOTSUPP; // a file system that cannot swap two names
        return false;
    }
    const int old = open(slot.temporary, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (old < 0 || fstat(old, &status) != 0 || static_cast<unsigned long long>(status.st_dev) != slot.replacedDevice ||
        static_cast<unsigned long long>(status.st_ino) != slot.replacedInode) {
        if (old >= 0) ::close(old);
        renameat2(AT_FDCWD, slot.temporary, AT_FDCWD, slot.final, RENAME_EXCHANGE);
        return errno = EBUSY, false; // replaced by something else while written
    }
    removeDirectoryOfFiles(old, slot.temporary);
    ::close(old);
    return true;
}

// The rename itself on disk: the directory that holds the final name, synced.
bool syncDirectoryOf(const char* path) {
    const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return errno = error, synced;
}

// With the ending signals held off: a handler run between the swap and the slot's
// release would empty the directory just published.
bool publishPartialDirectories(const char*& failedPath) {
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &endingSignals(), &previous);
    bool published = true;
    for (DirectorySlot& slot : directorySlots) {
        if (slot.state.load(std::memory_order_acquire) != Finished) continue;
        if (!replaceDirectory(slot)) {
            published = false;
            failedPath = slot.final;
            break;
        }
        releaseDirectory(slot);
        if (!syncDirectoryOf(slot.final)) {
            published = false;
            failedPath = slot.final;
            break;
        }
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return errno = error, published;
}

#endif

} // namespace

std::string directoryOf(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? "./" : path.substr(0, separator + 1);
}

int createPartialOutput(const char* finalPath, int& slot) {
    slot = -1;
    if (std::strlen(finalPath) >= kPathBytes) return errno = ENAMETOOLONG, -1;
    const std::string stem = temporaryStem(finalPath);
    removeStaleTemporaries(stem);
    catchEndingSignals();
#if defined(_WIN32)
    return claimSlot(finalPath, stem, slot);
#else
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &endingSignals(), &previous);
    const int fd = claimSlot(finalPath, stem, slot);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
#endif
}

void finishPartialOutput(int slot) { slots[slot].state.store(Finished, std::memory_order_release); }

void discardPartialOutput(int slot) {
    removeTemporary(slots[slot]);
    releaseKeeper(slots[slot]);
    slots[slot].state.store(Free, std::memory_order_release);
}

bool publishPartialOutputs(const char*& failedPath) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != Finished) continue;
        if (!replaceFile(slot)) return failedPath = slot.final, false;
        releaseKeeper(slot);
        slot.state.store(Free, std::memory_order_release);
    }
#if defined(_WIN32)
    return true;
#else
    return publishPartialDirectories(failedPath);
#endif
}

void removePartialOutputs() {
    for (Slot& slot : slots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state != Writing && state != Finished) continue;
        removeTemporary(slot);
        // A finished one has no output left to free it, and must not be published after.
        if (state == Finished) {
            releaseKeeper(slot);
            slot.state.store(Free, std::memory_order_release);
        }
    }
#if !defined(_WIN32)
    for (DirectorySlot& slot : directorySlots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state != Writing && state != Finished) continue;
        removeTemporaryDirectory(slot);
        if (state == Finished) releaseDirectory(slot);
    }
#endif
}

#if !defined(_WIN32)

int createPartialDirectory(const char* finalPath, int& slot) {
    slot = -1;
    if (std::strlen(finalPath) >= kPathBytes) return errno = ENAMETOOLONG, -1;
    const std::string stem = temporaryStem(finalPath);
    removeStaleTemporaries(stem);
    catchEndingSignals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &endingSignals(), &previous);
    const int fd = claimDirectorySlot(finalPath, stem, slot);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

bool notePartialDirectoryFile(int slot, const char* name) {
    DirectorySlot& directory = directorySlots[slot];
    const int count = directory.fileCount.load(std::memory_order_relaxed);
    if (count == kDirectoryFiles) return errno = EMFILE, false;
    if (std::strlen(name) > kNameBytes) return errno = ENAMETOOLONG, false;
    std::strcpy(directory.files[count], name);
    directory.fileCount.store(count + 1, std::memory_order_release);
    return true;
}

void finishPartialDirectory(int slot, const FileIdentity* replaced) {
    DirectorySlot& directory = directorySlots[slot];
    directory.replaces = replaced != nullptr;
    if (replaced != nullptr) {
        directory.replacedDevice = replaced->device;
        directory.replacedInode = replaced->index;
    }
    directory.state.store(Finished, std::memory_order_release);
}

void discardPartialDirectory(int slot) {
    removeTemporaryDirectory(directorySlots[slot]);
    releaseDirectory(directorySlots[slot]);
}

#endif
