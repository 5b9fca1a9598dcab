// What a library file says about itself before it is loaded: the symbols it
// exports and the libraries it needs, read from its ELF or PE headers.
#pragma once

#include <string>
#include <vector>

struct BinaryImage {
    std::vector<std::string> exports; // defined, visible dynamic symbols / export names
    std::vector<std::string> needed;  // DT_NEEDED entries / imported DLL names
};

// False with a reason when the file is not an ELF or PE library we can read.
bool readBinaryImage(const std::string& path, BinaryImage& image, std::string& error);
