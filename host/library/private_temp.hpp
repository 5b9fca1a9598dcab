// SPDX-License-Identifier: MIT
// Temporary files that no other user can reach, plant or swap: a directory made
// fresh for one run (mkdtemp, mode 0700; on Win32 a new directory that must not
// exist yet), and unnamed files that vanish when closed or when the process dies.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

class PrivateDirectory {
public:
    // Made under the system's temporary directory as PREFIX-XXXXXX; made() says
    // whether that worked and error() why not.
    explicit PrivateDirectory(const std::string& prefix);
    ~PrivateDirectory(); // removes the directory and everything in it
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    bool made() const { return !directory.empty(); }
    const std::filesystem::path& path() const { return directory; }
    const std::string& error() const { return reason; }

private:
    std::filesystem::path directory;
    std::string reason;
};

// A read-write file with no name left in any directory, or null with a reason.
std::FILE* openUnnamedTemporaryFile(std::string& error);
