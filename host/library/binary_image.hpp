// SPDX-License-Identifier: MIT
// What a library file says about itself before it is loaded: the symbols it
// exports and the libraries it needs, read from its ELF or PE headers, whether
// everything those headers point at lies inside the file, and which function of its
// symbol tables holds an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BinaryImage {
    std::vector<std::string> exports; // defined, visible dynamic symbols / export names
    std::vector<std::string> needed;  // DT_NEEDED entries / imported DLL names
};

// The whole of a file (a library, a config), read only when it is a regular file
// once links are followed: a FIFO, a directory or a device is refused before it is opened, and the
// file is opened so that a FIFO put in its place meanwhile cannot block. False with
// the reason alone ("it is a FIFO", "No such file or directory") in `reason`.
bool readRegularFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason);

// False with a reason when the file is not an ELF or PE library we can read.
bool readBinaryImage(const std::string& path, BinaryImage& image, std::string& error);

// False with a reason when the file is not ELF or PE, or when a header, a program or
// section header table, a loaded segment or a section's data lies past its end: a
// truncated or damaged file that a loader would map and fault on. `bytes` are the
// file's, read by readRegularFile; `path` names it in the reason.
bool checkImageWithinFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

// The function that holds `address`, an offset from where the library is loaded (an
// ELF virtual address, a PE relative virtual address), by the file's symbol tables:
// ELF .symtab and .dynsym functions by their sizes; PE COFF functions, the nearest at
// or below it in its section. Its name as the file spells it, without the 32-bit PE
// underscore; none when the file has no symbol there (a stripped file).
struct ImageFunction {
    std::string name;
    uint64_t start = 0; // the function's own offset
};
std::optional<ImageFunction> functionAt(const std::vector<unsigned char>& bytes, uint64_t address);
