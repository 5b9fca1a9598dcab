// SPDX-License-Identifier: MIT
// Reads and writes at an offset of a file, leaving the descriptor's own position
// where it was: pread and pwrite, which Win32 lacks.
#pragma once

#include <cstddef>
#include <cstdint>

// The size of the file open on `fd`; 0 when it cannot be told.
uint64_t fileSize(int fd);

// False unless all `count` bytes were read or written.
bool readAt(int fd, void* bytes, size_t count, uint64_t offset);
bool writeAt(int fd, const void* bytes, size_t count, uint64_t offset);
