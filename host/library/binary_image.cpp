// SPDX-License-Identifier: MIT
#include "binary_image.hpp"
#include "utf8_path.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class Bytes {
public:
    explicit Bytes(std::span<const unsigned char> content) : data(content) {}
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
    std::span<const unsigned char> data;
};

// Works from the section headers, so a library stripped of them fails even if it could be loaded.
// Names are appended to `image` as they are found and stay there if the result is false.
bool readElf(const Bytes& file, BinaryImage& image, std::string& error) {
    const bool wide = file.read(4, 1) == 2;
    const int word = wide ? 8 : 4;
    const uint64_t sectionTable = file.read(wide ? 0x28 : 0x20, word);
    const uint64_t sectionSize = file.read(wide ? 0x3A : 0x2E, 2);
    const uint64_t sectionCount = file.read(wide ? 0x3C : 0x30, 2);
    auto section = [&](uint64_t i, int field) -> uint64_t { // field: 1 type, 4 offset, 5 size, 6 link, 9 entsize
        const uint64_t base = sectionTable + i * sectionSize;
        // Byte offsets of the section header fields, indexed by field number. Field 4 of section 2
        // in a 64-bit file with 64-byte headers is read at the table start + 128 + 24.
        const int offsets32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        const int offsets64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
        const int width = wide ? (field == 1 || field == 6 ? 4 : 8) : 4;
        return file.read(base + static_cast<uint64_t>(wide ? offsets64[field] : offsets32[field]), width);
    };
    bool foundSymbols = false;
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const uint64_t type = section(i, 1);
        if (type != 11 && type != 6) continue; // SHT_DYNSYM, SHT_DYNAMIC
        // The link field of both section types holds the index of the string table their names are
        // in; this takes that table's file offset.
        const uint64_t strings = section(section(i, 6), 4);
        const uint64_t offset = section(i, 4), size = section(i, 5), entry = section(i, 9);
        // An entry size of zero would keep the loop below from advancing.
        if (entry == 0 || !file.has(offset, size)) continue;
        // A cut-off last entry is ignored: with size 50 and entry size 24, entries at 0 and 24 are
        // read and the last 2 bytes dropped.
        for (uint64_t at = offset; at + entry <= offset + size; at += entry) {
            if (type == 6) {
                // Tag 1 is DT_NEEDED; the word after the tag is the library name's offset in the
                // string table.
                if (file.read(at, word) == 1) image.needed.push_back(file.text(strings + file.read(at + word, word)));
                continue;
            }
            foundSymbols = true;
            const uint64_t name = file.read(at, 4);
            // The 32-bit symbol puts value and size before these fields, the 64-bit one after
            // them, hence the differing offsets.
            const uint64_t info = file.read(at + (wide ? 4 : 12), 1);
            const uint64_t other = file.read(at + (wide ? 5 : 13), 1);
            const uint64_t sectionIndex = file.read(at + (wide ? 6 : 14), 2);
            // Binding and kind share one byte: 0x12 is binding 1 (global), kind 2 (function).
            const uint64_t binding = info >> 4, kind = info & 0xF, visibility = other & 3;
            const bool visible = (binding == 1 || binding == 2) && (visibility == 0 || visibility == 3);
            // Exported means global or weak binding with default or protected visibility. Section
            // index 0 marks a symbol the library itself imports; kinds 3 and 4 are section and
            // file entries.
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
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const uint64_t optional = pe + 24;
    const bool wide = file.read(optional, 2) == 0x20B;
    const uint64_t directories = optional + (wide ? 112 : 96);
    const uint64_t sectionTable = optional + optionalSize;
    // Turns an address in the loaded image into a file offset. With a section at 0x1000 holding
    // 0x200 raw bytes at file offset 0x400, 0x1010 becomes 0x410, while 0x1200 is past the raw
    // data and gives UINT64_MAX.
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
        // Only named exports are listed; those exported by ordinal alone do not appear in the name
        // table.
        const uint64_t names = file.read(exportDirectory + 24, 4);
        const uint64_t nameTable = fileOffset(file.read(exportDirectory + 32, 4));
        for (uint64_t i = 0; i < names && nameTable != UINT64_MAX; ++i) {
            image.exports.push_back(file.text(fileOffset(file.read(nameTable + i * 4, 4))));
        }
    }
    const uint64_t importDirectory = fileOffset(file.read(directories + 8, 4));
    // Descriptors are 20 bytes each and end at one with a zero name; has() also ends the walk when
    // that terminator is absent.
    for (uint64_t at = importDirectory; importDirectory != UINT64_MAX && file.has(at, 20); at += 20) {
        const uint64_t name = file.read(at + 12, 4);
        if (name == 0) break;
        image.needed.push_back(file.text(fileOffset(name)));
    }
    // One of the two tables is enough, so a library that only exports or only imports is accepted.
    if (exportDirectory == UINT64_MAX && importDirectory == UINT64_MAX) return error = "no export or import table", false;
    return true;
}

std::optional<ImageFunction> elfFunctionAt(const Bytes& file, uint64_t address) {
    const bool wide = file.read(4, 1) == 2;
    const uint64_t sectionTable = file.read(wide ? 0x28 : 0x20, wide ? 8 : 4);
    const uint64_t sectionSize = file.read(wide ? 0x3A : 0x2E, 2);
    const uint64_t sectionCount = file.read(wide ? 0x3C : 0x30, 2);
    auto field = [&](uint64_t section, uint64_t offset32, uint64_t offset64) {
        return file.read(sectionTable + section * sectionSize + (wide ? offset64 : offset32), wide ? 8 : 4);
    };
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const uint64_t type = file.read(sectionTable + i * sectionSize + 4, 4);
        if (type != 2 && type != 11) continue; // SHT_SYMTAB, SHT_DYNSYM
        const uint64_t strings = field(file.read(sectionTable + i * sectionSize + (wide ? 40 : 24), 4), 16, 24);
        const uint64_t offset = field(i, 16, 24), size = field(i, 20, 32), entry = field(i, 36, 56);
        if (entry == 0 || !file.has(offset, size)) continue;
        for (uint64_t at = offset; at + entry <= offset + size; at += entry) {
            const uint64_t value = file.read(at + (wide ? 8 : 4), wide ? 8 : 4);
            const uint64_t length = file.read(at + (wide ? 16 : 8), wide ? 8 : 4);
            const uint64_t info = file.read(at + (wide ? 4 : 12), 1);
            if ((info & 0xF) != 2 || address < value || address - value >= length) continue; // STT_FUNC
            return ImageFunction{file.text(strings + file.read(at, 4)), value};
        }
    }
    return std::nullopt;
}

std::optional<ImageFunction> peFunctionAt(const Bytes& file, uint64_t address) {
    const uint64_t pe = file.read(0x3C, 4);
    const bool underscored = file.read(pe + 4, 2) == 0x14C; // i386: C names carry a leading underscore
    const uint64_t symbols = file.read(pe + 12, 4), symbolCount = file.read(pe + 16, 4);
    const uint64_t sectionTable = pe + 24 + file.read(pe + 20, 2), sectionCount = file.read(pe + 6, 2);
    const uint64_t strings = symbols + symbolCount * 18;
    if (symbols == 0 || !file.has(symbols, symbolCount * 18)) return std::nullopt;
    std::optional<ImageFunction> nearest;
    for (uint64_t i = 0; i < symbolCount; i += 1 + file.read(symbols + i * 18 + 17, 1)) {
        const uint64_t at = symbols + i * 18;
        const uint64_t section = file.read(at + 12, 2);
        if ((file.read(at + 14, 2) >> 4) != 2 || section == 0 || section > sectionCount) continue; // a function
        const uint64_t header = sectionTable + (section - 1) * 40;
        const uint64_t base = file.read(header + 12, 4), extent = std::max(file.read(header + 8, 4), file.read(header + 16, 4));
        const uint64_t start = base + file.read(at + 8, 4);
        if (address < start || address >= base + extent || (nearest && nearest->start > start)) continue;
        std::string name = file.read(at, 4) == 0 ? file.text(strings + file.read(at + 4, 4)) : file.text(at).substr(0, 8);
        if (underscored && !name.empty() && name.front() == '_') name.erase(0, 1);
        nearest = ImageFunction{name, start};
    }
    return nearest;
}

// Where a table of `count` entries of `entrySize` bytes at `offset` is wholly in the file.
bool tableFits(const Bytes& file, uint64_t offset, uint64_t count, uint64_t entrySize) {
    // The limit on `count` keeps the product from wrapping, as the callers' entry sizes come from
    // 2-byte fields or are 40. An empty table fits whatever its offset says.
    return count == 0 || (entrySize != 0 && count <= UINT32_MAX && file.has(offset, count * entrySize));
}

// Returns an empty string when everything fits, otherwise a phrase that checkImageWithinFile puts
// into its message.
std::string elfWithinFile(const Bytes& file) {
    const bool wide = file.read(4, 1) == 2;
    const int word = wide ? 8 : 4;
    if (!file.has(0, wide ? 64 : 52)) return "its ELF header is cut short";
    const uint64_t programTable = file.read(wide ? 0x20 : 0x1C, word);
    const uint64_t programSize = file.read(wide ? 0x36 : 0x2A, 2);
    const uint64_t programCount = file.read(wide ? 0x38 : 0x2C, 2);
    const uint64_t sectionTable = file.read(wide ? 0x28 : 0x20, word);
    const uint64_t sectionSize = file.read(wide ? 0x3A : 0x2E, 2);
    const uint64_t sectionCount = file.read(wide ? 0x3C : 0x30, 2);
    if (!tableFits(file, programTable, programCount, programSize)) return "its program headers lie past its end";
    if (!tableFits(file, sectionTable, sectionCount, sectionSize)) return "its section headers lie past its end";
    for (uint64_t i = 0; i < programCount; ++i) {
        const uint64_t header = programTable + i * programSize;
        if (file.read(header, 4) != 1) continue; // PT_LOAD
        const uint64_t offset = file.read(header + (wide ? 8 : 4), word);
        // This is the segment's size in the file; its size in memory may be larger, as zero-filled
        // data takes no file space.
        const uint64_t size = file.read(header + (wide ? 32 : 16), word);
        if (!file.has(offset, size)) return "a loaded segment lies past its end";
    }
    for (uint64_t i = 0; i < sectionCount; ++i) {
        const uint64_t header = sectionTable + i * sectionSize;
        if (file.read(header + 4, 4) == 8) continue; // SHT_NOBITS has no bytes in the file
        const uint64_t offset = file.read(header + (wide ? 24 : 16), word);
        const uint64_t size = file.read(header + (wide ? 32 : 20), word);
        if (!file.has(offset, size)) return "a section's data lies past its end";
    }
    return {};
}

std::string peWithinFile(const Bytes& file) {
    const uint64_t pe = file.read(0x3C, 4);
    if (!file.has(pe, 24) || file.read(pe, 4) != 0x4550u) return "its PE header is missing or cut short";
    const uint64_t sections = file.read(pe + 6, 2);
    const uint64_t optionalSize = file.read(pe + 20, 2);
    const uint64_t optional = pe + 24;
    if (!file.has(optional, optionalSize)) return "its optional header lies past its end";
    if (optionalSize >= 64 && !file.has(0, file.read(optional + 60, 4))) return "its headers lie past its end";
    const uint64_t sectionTable = optional + optionalSize;
    if (!tableFits(file, sectionTable, sections, 40)) return "its section table lies past its end";
    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t header = sectionTable + i * 40;
        const uint64_t rawSize = file.read(header + 16, 4);
        if (rawSize != 0 && !file.has(file.read(header + 20, 4), rawSize)) return "a section's data lies past its end";
    }
    return {};
}

#if defined(_WIN32)

bool readLibraryHandle(HANDLE file, std::vector<unsigned char>& bytes, std::string& reason) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) return reason = "Windows error " + std::to_string(GetLastError()), false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    for (size_t at = 0; at < bytes.size(); at += done) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 30));
        if (ReadFile(file, bytes.data() + at, chunk, &done, nullptr) == 0) {
            return reason = "Windows error " + std::to_string(GetLastError()), false;
        }
        if (done == 0) bytes.resize(at); // shorter than it was a moment ago
    }
    return true;
}

#else

std::string fileKind(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of another kind";
    return std::string("it is not a regular file (") + kind + ")";
}

bool readLibraryDescriptor(int fd, std::vector<unsigned char>& bytes, std::string& reason) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return reason = std::strerror(errno), false;
    if (!S_ISREG(status.st_mode)) return reason = fileKind(status.st_mode), false; // put in its place since
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t at = 0;
    for (;;) {
        if (at == bytes.size()) bytes.resize(bytes.size() + 65536); // it grew since
        const ssize_t done = read(fd, bytes.data() + at, bytes.size() - at);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return reason = std::strerror(errno), false;
        if (done == 0) break;
        at += static_cast<size_t>(done);
    }
    bytes.resize(at);
    return true;
}

#endif

} // namespace

bool readRegularFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason) {
    bytes.clear();
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(wideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return reason = "it is not a regular file (a directory)", false;
    }
    const HANDLE file = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "No such file or directory"
                 : error == ERROR_ACCESS_DENIED                                 ? "Permission denied"
                                                                                : "Windows error " + std::to_string(error);
        return false;
    }
    // A device (NUL, CON) or a pipe is no file on disk.
    const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
    if (!onDisk) reason = "it is not a regular file (a device or a pipe)";
    const bool read = onDisk && readLibraryHandle(file, bytes, reason);
    CloseHandle(file);
    return read;
#else
    // Looked at first, so that a device is never opened; then opened without waiting
    // for a writer, in case a FIFO has taken the name since.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        const int error = errno;
        const bool dangling = error == ENOENT && lstat(path.c_str(), &status) == 0;
        return reason = dangling ? "it is a symbolic link to nothing" : std::strerror(error), false;
    }
    if (!S_ISREG(status.st_mode)) return reason = fileKind(status.st_mode), false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return reason = std::strerror(errno), false;
    const bool read = readLibraryDescriptor(fd, bytes, reason);
    ::close(fd);
    return read;
#endif
}

bool checkImageWithinFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
    const Bytes file(bytes);
    std::string fault;
    if (file.size() > 4 && file.read(0, 4) == 0x464C457Fu) fault = elfWithinFile(file);
    else if (file.size() > 0x40 && file.read(0, 2) == 0x5A4Du) fault = peWithinFile(file);
    else fault = "it is neither an ELF nor a PE file";
    if (fault.empty()) return true;
    error = "'" + path + "' is not a loadable library: " + fault + " (" + std::to_string(file.size()) + " bytes)";
    return false;
}

bool readBinaryImage(const std::string& path, BinaryImage& image, std::string& error) {
    std::vector<unsigned char> bytes;
    if (!readRegularFile(path, bytes, error)) return error = "cannot read '" + path + "': " + error, false;
    const Bytes file(bytes);
    if (file.size() > 4 && file.read(0, 4) == 0x464C457Fu) return readElf(file, image, error);
    if (file.size() > 0x40 && file.read(0, 2) == 0x5A4Du) return readPe(file, image, error);
    return error = "'" + path + "' is neither an ELF nor a PE file", false;
}

std::optional<ImageFunction> functionAt(const std::vector<unsigned char>& bytes, uint64_t address) {
    const Bytes file(bytes);
    if (file.size() > 4 && file.read(0, 4) == 0x464C457Fu && elfWithinFile(file).empty()) return elfFunctionAt(file, address);
    if (file.size() > 0x40 && file.read(0, 2) == 0x5A4Du && peWithinFile(file).empty()) return peFunctionAt(file, address);
    return std::nullopt;
}
