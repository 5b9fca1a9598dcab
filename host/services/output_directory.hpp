// SPDX-License-Identifier: MIT
// An output directory of a command (lv2-bundle --out), on POSIX.
//
// Its files are written into a private directory made beside it (partial_outputs.hpp),
// each synced, and the directory takes the name only when the command has succeeded
// (publishOutputs): the name holds the old directory or the new one, whole, never a
// part. Missing parent directories are made. At the name itself nothing is followed:
// a symbolic link, a regular file, a FIFO or any other kind of file is refused, and
// so is a directory unless it is empty or carries the writer's mark.
#pragma once

#include "command_failure.hpp"
#include "command_inputs.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What marks a directory as one written by this writer before, which it may replace
// whole: it holds regular files alone (no link, directory or other kind of file), and
// `isOurs` takes their names and what they begin with (`startOf`: up to 4 KiB of one,
// read without following a link or waiting on a FIFO).
struct DirectoryMark {
    std::string what; // "an LV2 bundle written by nqhost lv2-bundle", for the refusal
    std::function<bool(const std::vector<std::string>& names,
                       const std::function<std::string(const std::string& name)>& startOf)>
        isOurs;
};

class OutputDirectory {
public:
    OutputDirectory(std::string path, const DirectoryMark& mark); // throws CommandFailure, with one line saying why
    ~OutputDirectory();                                           // an unfinished directory is removed
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    const std::string& path() const { return finalPath; }
    // Writes and syncs the file NAME in the directory, readable by all, executable
    // too when asked (the umask applied). Throws CommandFailure on failure.
    void writeFile(const std::string& name, std::string_view data, bool executable);
    // Syncs the directory; it then waits for publishOutputs(). Throws on failure.
    void finish();

private:
    [[noreturn]] void fail(const std::string& reason) const;

    std::string finalPath;
    std::optional<FileIdentity> replaced; // the marked directory at the name
    int fd = -1;
    int slot = -1;
    bool finished = false;
};
