// SPDX-License-Identifier: MIT
// Paths and texts are UTF-8 inside the program on every target. Win32 takes names as
// UTF-16 in its wide-character calls, and a std::filesystem::path made from a narrow
// string there reads it in the ANSI code page: these conversions are the one way
// between them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// Length of the well-formed UTF-8 sequence at the start of `text` (no overlong
// forms, no surrogates, nothing above U+10FFFF) with its code point, or 0.
size_t utf8SequenceLength(std::string_view text, uint32_t& codePoint);

// fopen with a UTF-8 name.
std::FILE* openFileUtf8(const std::string& path, const char* mode);

#if defined(_WIN32)
// Invalid UTF-8 becomes U+FFFD, an unpaired surrogate the same.
std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);
#endif
