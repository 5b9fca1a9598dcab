// SPDX-License-Identifier: MIT
// nqhost: describe, render, measure and validate module libraries of this interface.
#include "command_end.hpp"
#include "commands.hpp"
#include "crash_report.hpp"
#include "printable_text.hpp"

#include <cstdio>
#include <string_view>

namespace {

int listCommands(std::FILE* out) {
    std::fprintf(out, "usage: nqhost COMMAND [ARGS...]   (nqhost COMMAND --help for each)\n\ncommands:\n");
    for (const Command& command : commands()) {
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                     static_cast<int>(command.summary.size()), command.summary.data());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    keepCrashesQuiet();
    if (argc < 2) {
        listCommands(stderr);
        return 3;
    }
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") return endCommand("help", listCommands(stdout));
    for (const Command& command : commands()) {
        if (command.name == name && command.run != nullptr) return endCommand(name, command.run(argc - 1, argv + 1));
    }
    std::fprintf(stderr, "nqhost: unknown command '%s' (nqhost --help lists them)\n", printableText(name).c_str());
    return 3;
}
