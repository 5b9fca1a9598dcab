// SPDX-License-Identifier: MIT
// Where a code address of this process lies: the loaded library it belongs to, its
// offset there and, where the library file's symbol tables say, the function.
#pragma once

#include <cstdint>
#include <string>

struct CodeSite {
    std::string library;  // the file's name, without its directory; empty when no library holds it
    uint64_t offset = 0;  // from where the library is loaded
    std::string function; // demangled; empty when the file names no function there
    uint64_t intoFunction = 0;
};

// Reads the library file: not for an audio path, nor inside a counted call.
CodeSite codeSiteOf(const void* address);

// "FUNCTION+0xN in LIBRARY", "LIBRARY+0xN" without a function, "an unknown address"
// outside every library.
std::string describeCodeSite(const CodeSite& site);
