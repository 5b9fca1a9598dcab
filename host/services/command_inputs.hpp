// SPDX-License-Identifier: MIT
// The files a command reads: its library, configs, inputs and control files. An
// output of the command that is one of them, or another of its outputs, is refused
// before anything is written, by device and inode, whatever name reaches it
// (standard output included).
#pragma once

#include <string>

// Notes `path` as read by this command; a name that does not exist yet is ignored.
void noteCommandInput(const std::string& path);
// Notes the file open on descriptor `fd` (standard input, say) as read by this command.
void noteCommandInputDescriptor(int fd);
