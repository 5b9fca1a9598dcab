// SPDX-License-Identifier: MIT
// An output file of a command (--out, --csv, --plot, --json, --junit-xml).
//
// A regular file, or a name where nothing is yet, is written to a temporary file
// made beside it and takes the name only when the command has succeeded
// (publishOutputs), so that no half-written or failed output ever sits under the
// name; a symbolic link to a regular file keeps the link, its target is replaced in
// its own directory with its permissions kept. A character device, a FIFO and the
// files of the command's own standard output and error (/dev/stdout, even when it
// is a regular file) are written in place as the data comes and are never
// replaced. A directory or any other kind of file (a block device, a socket, a link
// to nothing) is refused, and so is a file the command reads (command_inputs.hpp)
// and one that another output of the command is written to, whether it exists yet
// or not (their directory and name are compared).
#pragma once

#include "command_failure.hpp"

#include <cstdio>
#include <string>
#include <string_view>

class OutputFile {
public:
    explicit OutputFile(std::string path); // throws CommandFailure, with one line saying why
    ~OutputFile();                         // an unfinished temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const { return fd; }
    const std::string& path() const { return finalPath; }
    bool inPlace() const { return slot < 0; } // a device, FIFO or standard stream
    void write(std::string_view data);        // throws CommandFailure on failure
    // Closes the file; a temporary then waits for publishOutputs(). Throws on failure.
    void finish();

private:
    [[noreturn]] void fail(const std::string& reason) const;

    std::string finalPath;
    int fd = -1;
    int slot = -1; // in the table of partial outputs; -1 when written in place
    bool finished = false;
};

// Writes all of `data` to `fd`, or throws CommandFailure naming `path` and why not.
void writeToDescriptor(int fd, std::string_view data, const std::string& path);

// Where a command prints what it did: standard error once an output file is the
// command's standard output, so that the message does not end up inside the file.
std::FILE* messageStream();

// At the end of a command that succeeded: every finished output takes its name.
// Throws CommandFailure when one cannot, after removing the rest.
void publishOutputs();
