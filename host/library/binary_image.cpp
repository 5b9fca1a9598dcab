#include "binary_image.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

class Bytes {
public:
    explicit Bytes(std::vector<unsigned char> content) : data(std::move(content)) {}
    bool has(uint64_t offset, uint64_t size) const { return offset <= data.size() && size <= data.size() - offset; }
    uint64_t read(uint64_t offset, int width) const {
        uint64_t value = 0;
        if (!has(offset, static_cast<uint64_t>(width))) return 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | data[offset + static_cast<uint64_t>(i)];
        return value;
    }
    std::string text(uint64_t offset) const {
        std::string value;
        while (offset < data.size() && data[offset] != 0 && value.size() < 4096) value += static_cast<char>(data[offset++]);
        return value;
    }
    size_t size() const { return data.size(); }

private:
    std::vector<unsigned char> data;
};

bool readElf(const Bytes& file, BinaryImage& image, std::string& error) {
    const bool wide = file.read(4, 1) == 2;
    const int word = wide ? 8 : 4;
    const uint64_t sectionTable = file.read(wide ? 0x28 : 0x20, word);
    const uint64_t sectionSize = file.read(wide ? 0x3A : 0x2E, 2);
    const uint64_t sectionCount = file.read(wide ? 0x3C : 0x30, 2);
    auto section = [&](uint64_t i, int field) -> uint64_t { // field: 1 type, 4 offset, 5 size, 6 link, 9 entsize
        const uint64_t base = sectionTable + i * sectionSize;
        const int offsets32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        const int offsets64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
        const int width = wide ? (field == 1 || field == 6 ? 4 : 8) : 4;
        return file.read(base + static_cast<uint64_t>(wide ? offsets64[field] : offsets32[field]), width);
    };
    bool foundSymbols = false;
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const uint64_t type = section(i, 1);
        if (type != 11 && type != 6) continue; // SHT_DYNSYM, SHT_DYNAMIC
        const uint64_t strings = section(section(i, 6), 4);
        const uint64_t offset = section(i, 4), size = section(i, 5), entry = section(i, 9);
        if (entry == 0 || !file.has(offset, size)) continue;
        for (uint64_t at = offset; at + entry <= offset + size; at += entry) {
            if (type == 6) {
                if (file.read(at, word) == 1) image.needed.push_back(file.text(strings + file.read(at + word, word)));
                continue;
            }
            foundSymbols = true;
            const uint64_t name = file.read(at, 4);
            const uint64_t info = file.read(at + (wide ? 4 : 12), 1);
            const uint64_t other = file.read(at + (wide ? 5 : 13), 1);
            const uint64_t sectionIndex = file.read(at + (wide ? 6 : 14), 2);
            const uint64_t binding = info >> 4, kind = info & 0xF, visibility = other & 3;
            const bool visible = (binding == 1 || binding == 2) && (visibility == 0 || visibility == 3);
            if (visible && sectionIndex != 0 && kind != 3 && kind != 4) image.exports.push_back(file.text(strings + name));
        }
    }
    if (!foundSymbols) return error = "no dynamic symbol table", false;
    return true;
}

bool readPe(const Bytes& file, BinaryImage& image, std::string& error) {
    const uint64_t pe = file.read(0x3C, 4);
    const uint64_t sections = file.read(pe + 6, 2);
    const uint64_t optionalSize = file.read(pe + 20, 2);
    const uint64_t optional = pe + 24;
    const bool wide = file.read(optional, 2) == 0x20B;
    const uint64_t directories = optional + (wide ? 112 : 96);
    const uint64_t sectionTable = optional + optionalSize;
    auto fileOffset = [&](uint64_t rva) -> uint64_t {
        for (uint64_t i = 0; i < sections; ++i) {
            const uint64_t header = sectionTable + i * 40;
            const uint64_t virtualAddress = file.read(header + 12, 4);
            const uint64_t rawSize = file.read(header + 16, 4);
            if (rva >= virtualAddress && rva < virtualAddress + rawSize) return rva - virtualAddress + file.read(header + 20, 4);
        }
        return UINT64_MAX;
    };
    const uint64_t exportDirectory = fileOffset(file.read(directories, 4));
    if (exportDirectory != UINT64_MAX) {
        const uint64_t names = file.read(exportDirectory + 24, 4);
        const uint64_t nameTable = fileOffset(file.read(exportDirectory + 32, 4));
        for (uint64_t i = 0; i < names && nameTable != UINT64_MAX; ++i) {
            image.exports.push_back(file.text(fileOffset(file.read(nameTable + i * 4, 4))));
        }
    }
    const uint64_t importDirectory = fileOffset(file.read(directories + 8, 4));
    for (uint64_t at = importDirectory; importDirectory != UINT64_MAX && file.has(at, 20); at += 20) {
        const uint64_t name = file.read(at + 12, 4);
        if (name == 0) break;
        image.needed.push_back(file.text(fileOffset(name)));
    }
    if (exportDirectory == UINT64_MAX && importDirectory == UINT64_MAX) return error = "no export or import table", false;
    return true;
}

} // namespace

bool readBinaryImage(const std::string& path, BinaryImage& image, std::string& error) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return error = "cannot read '" + path + "'", false;
    const Bytes file(std::vector<unsigned char>(std::istreambuf_iterator<char>(stream), {}));
    if (file.size() > 4 && file.read(0, 4) == 0x464C457Fu) return readElf(file, image, error);
    if (file.size() > 0x40 && file.read(0, 2) == 0x5A4Du) return readPe(file, image, error);
    return error = "'" + path + "' is neither an ELF nor a PE file", false;
}
