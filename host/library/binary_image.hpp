// SPDX-License-Identifier: MIT
// What a library file says about itself before it is loaded: the symbols it
// exports and the libraries it needs, read from its ELF or PE headers, and whether
// everything those headers point at lies inside the file.
#pragma once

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
