// SPDX-License-Identifier: MIT
#include "private_library.hpp"

#include "host/library/binary_image.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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
    // Read as the loader reads: a FIFO, folder or device is refused without waiting.
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!readRegularFile(path, bytes, reason)) {
        error = "cannot open '" + path + "': " + reason;
        return nullptr;
    }
    // The mapped copy keeps the memory alive after its descriptor is closed.
    const Descriptor copy(memfd_create("module-copy", MFD_CLOEXEC));
    if (copy.get() < 0 || !writeAll(copy.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        error = "cannot copy '" + path + "' into memory: " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(unusedNameOf(copy.get()), error);
    if (library == nullptr) error += " (a copy of '" + path + "')";
    return library;
}
