// SPDX-License-Identifier: MIT
// nqhost: describe, render, measure and validate module libraries of this interface.
#include "commands.hpp"
#include "compare_child.hpp"
#include "crash_report.hpp"

#include "host/child/preflight.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_end.hpp"
#include "host/services/command_line.hpp"
#include "host/services/exit_status.hpp"
#include "host/services/nearest_name.hpp"
#include "host/services/printable_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

int listCommands(std::FILE* out) {
    std::fprintf(out, "usage: nqhost COMMAND [ARGS...]   (nqhost help COMMAND, or nqhost COMMAND --help, for each)\n"
                      "       nqhost --version\n\ncommands:\n");
    for (const Command& command : commands()) {
        std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                     static_cast<int>(command.summary.size()), command.summary.data());
    }
    std::fprintf(out, "\nexit status: 0 success; 1 a failure found (a check, a fuzz sequence, a comparison);\n"
                      "2 a bad command line; 3 a bad input or nothing that could be done; 4 a module crashed or hung\n");
    return 0;
}

const Command* findCommand(std::string_view name) {
    for (const Command& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

int unknownCommand(std::string_view name) {
    std::vector<std::string> names;
    for (const Command& command : commands()) names.emplace_back(command.name);
    const std::optional<std::string> meant = nearestName(name, names);
    std::fprintf(stderr, "nqhost: unknown command '%s'%s (nqhost --help lists them)\n", printableText(name).c_str(),
                 meant ? ("; did you mean '" + *meant + "'?").c_str() : "");
    return exitCode(ExitStatus::BadCommandLine);
}

// `nqhost help CMD`: the command's own --help.
int helpFor(std::string_view name) {
    const Command* command = findCommand(name);
    if (command == nullptr) return unknownCommand(name);
    if (command->run == nullptr) return listCommands(stdout); // help itself
    std::string commandName(name), help("--help");
    char* arguments[] = {commandName.data(), help.data(), nullptr};
    return command->run(2, arguments);
}

int runNqhost(int argc, char** argv) {
    keepCrashesQuiet();
    if (argc < 2) {
        listCommands(stderr);
        return exitCode(ExitStatus::BadCommandLine);
    }
    const std::string_view name = argv[1];
    if (name == "preflight-child") return runPreflightChild(argc - 1, argv + 1); // started by preflightInChild
    if (name == "compare-child") return runCompareChild(argc - 1, argv + 1);     // started by nqhost compare
    if (name == "--version") {
        std::printf("nqhost %s\n", NQHOST_VERSION);
        return endCommand("--version", 0);
    }
    if (name == "help" || name == "--help" || name == "-h") {
        if (argc == 2) return endCommand("help", listCommands(stdout));
        if (argc > 3) {
            std::fprintf(stderr, "nqhost help: takes one command name\n");
            return exitCode(ExitStatus::BadCommandLine);
        }
        return endCommand("help", helpFor(argv[2]));
    }
    if (const Command* command = findCommand(name); command != nullptr && command->run != nullptr) {
        return endCommand(name, command->run(argc - 1, argv + 1));
    }
    return unknownCommand(name);
}

} // namespace

#if defined(_WIN32)

namespace {

UINT consoleCodePage = 0;

void restoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePage); }

// A console shows the UTF-8 this program prints in its own characters; the page the
// user had comes back at exit.
void printUtf8ToConsole() {
    consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage == 0 || consoleCodePage == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit(restoreConsoleCodePage);
}

} // namespace

// The arguments as the user wrote them, in UTF-8: a narrow main would get them in the
// ANSI code page, with every character outside it lost.
int wmain(int argc, wchar_t** wideArguments) {
    printUtf8ToConsole();
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(utf8FromWide(wideArguments[i]));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return runNqhost(argc, argv.data());
}

#else

int main(int argc, char** argv) { return runNqhost(argc, argv); }

#endif
