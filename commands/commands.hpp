// SPDX-License-Identifier: MIT
// The nqhost commands: each takes its own arguments (argv[0] is the command name)
// and returns the process exit status.
#pragma once

#include <span>
#include <string_view>

struct Command {
    std::string_view name;
    std::string_view summary;
    int (*run)(int argc, char** argv);
};

// Every command nqhost knows, in the order `nqhost --help` lists them.
std::span<const Command> commands();
