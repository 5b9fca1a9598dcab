// SPDX-License-Identifier: MIT
#include "wav_extent.hpp"

#include "host/services/command_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

class Reader {
public:
    explicit Reader(const std::string& path) : file(path, std::ios::binary) {
        file.seekg(0, std::ios::end);
        size = file ? static_cast<uint64_t>(file.tellg()) : 0;
    }

    uint64_t fileSize() const { return size; }

    // `count` bytes at `offset` as an integer in the file's byte order; false past the end.
    bool number(uint64_t offset, int count, uint64_t& value) {
        unsigned char bytes[8] = {};
        if (offset + static_cast<uint64_t>(count) > size) return false;
        file.seekg(static_cast<std::streamoff>(offset));
        if (!file.read(reinterpret_cast<char*>(bytes), count)) return false;
        value = 0;
        for (int i = 0; i < count; ++i) value |= static_cast<uint64_t>(bytes[bigEndian ? i : count - 1 - i]) << (8 * (count - 1 - i));
        return true;
    }

    bool tag(uint64_t offset, char (&text)[5]) {
        text[4] = '\0';
        if (offset + 4 > size) return false;
        file.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(file.read(text, 4));
    }

    bool bigEndian = false;

private:
    std::ifstream file;
    uint64_t size = 0;
};

std::string lengthText(uint64_t bytes, uint64_t blockAlign) {
    if (blockAlign == 0) return std::to_string(bytes) + " bytes";
    return std::to_string(bytes / blockAlign) + " frames (" + std::to_string(bytes) + " bytes)";
}

} // namespace

void checkWavExtent(const std::string& path) {
    Reader reader(path);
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
            throw CommandFailure("'" + path + "' ends early: " + what + ", the file holds " +
                                 (data ? lengthText(present, blockAlign) : std::to_string(present) + " bytes"));
        }
        if (data) return;
        offset = start + declared + (declared & 1);
    }
}
