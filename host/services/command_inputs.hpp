// SPDX-License-Identifier: MIT
// The files a command reads: its library, configs, inputs and control files. An
// output of the command that is one of them, or another of its outputs, is refused
// before anything is written, by device and inode, whatever name reaches it
// (standard output included).
#pragma once

#include <string>

// A file by what it is, not by its name: device and inode, or on Win32 the volume's
// serial number and the file's index.
struct FileIdentity {
    unsigned long long device = 0, index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file `path` names, links followed, or the one open on `fd`. False where there
// is none, and for a character device (a terminal, /dev/null), which holds nothing
// that writing to it could lose.
bool identityOf(const std::string& path, FileIdentity& identity);
bool identityOfDescriptor(int fd, FileIdentity& identity);

// Notes `path` as read by this command; a name that does not exist yet is ignored.
void noteCommandInput(const std::string& path);
// Notes the file open on descriptor `fd` (standard input, say) as read by this command.
void noteCommandInputDescriptor(int fd);

// Whether the command has noted this file as one it reads.
bool isCommandInput(const FileIdentity& identity);
