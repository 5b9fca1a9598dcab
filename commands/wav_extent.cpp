// SPDX-License-Identifier: MIT
#include "wav_extent.hpp"

#include "file_offsets.hpp"

#include "host/services/command_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Reads at offsets, leaving the descriptor's own position where it is.
class Reader {
public:
    explicit Reader(int fd) : descriptor(fd), size(::fileSize(fd)) {}

    uint64_t fileSize() const { return size; }

    // `count` bytes at `offset` as an integer in the file's byte order; false past the end.
    bool number(uint64_t offset, int count, uint64_t& value) const {
        unsigned char bytes[8] = {};
        if (!readAt(offset, bytes, static_cast<size_t>(count))) return false;
        value = 0;
        for (int i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[bigEndian ? i : count - 1 - i]) << (8 * (count - 1 - i));
        return true;
    }

    bool tag(uint64_t offset, char (&text)[5]) const {
        text[4] = '\0';
        return readAt(offset, text, 4);
    }

    bool bigEndian = false;

private:
    bool readAt(uint64_t offset, void* bytes, size_t count) const {
        if (offset + count > size) return false;
        return ::readAt(descriptor, bytes, count, offset);
    }

    int descriptor;
    uint64_t size = 0;
};

std::string lengthText(uint64_t bytes, uint64_t blockAlign) {
    if (blockAlign == 0) return std::to_string(bytes) + " bytes";
    return std::to_string(bytes / blockAlign) + " frames (" + std::to_string(bytes) + " bytes)";
}

} // namespace

void checkWavExtent(int fd, const std::string& name) {
    Reader reader(fd);
    char kind[5];
    if (!reader.tag(0, kind)) return;
    const bool rf64 = std::strcmp(kind, "RF64") == 0;
    reader.bigEndian = std::strcmp(kind, "RIFX") == 0;
    if (!rf64 && !reader.bigEndian && std::strcmp(kind, "RIFF") != 0) return;

    uint64_t blockAlign = 0, ds64Data = 0;
    for (uint64_t offset = 12;;) {
        char id[5];
        uint64_t declared = 0;
        if (!reader.tag(offset, id) || !reader.number(offset + 4, 4, declared)) return;
        const uint64_t start = offset + 8;
        if (rf64 && std::strcmp(id, "ds64") == 0) reader.number(start + 8, 8, ds64Data);
        if (std::strcmp(id, "fmt ") == 0) reader.number(start + 12, 2, blockAlign);
        const bool data = std::strcmp(id, "data") == 0;
        if (data && rf64 && declared == 0xffffffffu) declared = ds64Data;
        const uint64_t present = reader.fileSize() - std::min(reader.fileSize(), start);
        if (declared > present) {
            const std::string what = data ? "its header says " + lengthText(declared, blockAlign) + " of samples"
                                          : "its '" + std::string(id) + "' chunk says " + std::to_string(declared) + " bytes";
            throw CommandFailure(name + " ends early: " + what + ", the file holds " +
                                 (data ? lengthText(present, blockAlign) : std::to_string(present) + " bytes"));
        }
        if (data) return;
        offset = start + declared + (declared & 1);
    }
}
