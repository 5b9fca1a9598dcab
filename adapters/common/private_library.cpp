// SPDX-License-Identifier: MIT
#include "private_library.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

bool writeAll(int to, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(to, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

bool copyAll(int from, int to) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, chunk, static_cast<size_t>(got))) return false;
    }
}

// The loader knows a loaded library by the name it was opened with and hands the
// same library back for the same name. "/proc/self/fd/N" names the next copy too once
// descriptor N is closed, so the name carries a count never used before, spelled in
// components the kernel passes over ("/./" and "//" read as "/"):
// 5 = binary 101 -> "/.//./proc/self/fd/N".
std::string unusedNameOf(int descriptor) {
    static std::atomic<uint64_t> loads{0};
    uint64_t count = loads.fetch_add(1, std::memory_order_relaxed);
    std::string name = "/";
    do {
        name += (count & 1) != 0 ? "./" : "/";
        count >>= 1;
    } while (count != 0);
    return name + "proc/self/fd/" + std::to_string(descriptor);
}

} // namespace

std::unique_ptr<ModuleLibrary> loadPrivateLibrary(const std::string& path, std::string& error) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const Descriptor source(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "'" + path + "' is not a regular file";
        return nullptr;
    }
    // The mapped copy keeps the memory alive after its descriptor is closed.
    const Descriptor copy(memfd_create("module-copy", MFD_CLOEXEC));
    if (copy.get() < 0 || !copyAll(source.get(), copy.get())) {
        error = "cannot copy '" + path + "' into memory: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(unusedNameOf(copy.get()), error);
    if (library == nullptr) error += " (a copy of '" + path + "')";
    return library;
}
