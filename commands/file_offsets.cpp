// SPDX-License-Identifier: MIT
#include "file_offsets.hpp"

#include <cstdio>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

// A seek there and back: nothing else in the process uses the descriptor meanwhile.
template <class Transfer> bool atOffset(int fd, uint64_t offset, Transfer transfer) {
    const __int64 position = _lseeki64(fd, 0, SEEK_CUR);
    if (position < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
    const bool done = transfer();
    return _lseeki64(fd, position, SEEK_SET) >= 0 && done;
}

} // namespace

uint64_t fileSize(int fd) {
    struct _stat64 status {};
    return _fstat64(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

bool readAt(int fd, void* bytes, size_t count, uint64_t offset) {
    return atOffset(fd, offset, [&] { return _read(fd, bytes, static_cast<unsigned>(count)) == static_cast<int>(count); });
}

bool writeAt(int fd, const void* bytes, size_t count, uint64_t offset) {
    return atOffset(fd, offset, [&] { return _write(fd, bytes, static_cast<unsigned>(count)) == static_cast<int>(count); });
}

#else

uint64_t fileSize(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

bool readAt(int fd, void* bytes, size_t count, uint64_t offset) {
    return pread(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

bool writeAt(int fd, const void* bytes, size_t count, uint64_t offset) {
    return pwrite(fd, bytes, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

#endif
