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

// False with a reason when the file is not an ELF or PE library we can read.
bool readBinaryImage(const std::string& path, BinaryImage& image, std::string& error);

// False with a reason when the file is not ELF or PE, or when a header, a program or
// section header table, a loaded segment or a section's data lies past its end: a
// truncated or damaged file that a loader would map and fault on.
bool checkImageWithinFile(const std::string& path, std::string& error);
