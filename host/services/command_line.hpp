// SPDX-License-Identifier: MIT
// What every nqhost command shares: its option parser, and one way to fail.
#pragma once

#include "command_end.hpp"
#include "command_failure.hpp"
#include "exit_status.hpp"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <type_traits>

// Ends the command's --help with its example lines. Options start with '-' on every
// target, so that a path such as /home/x.dll stays an argument on Windows too.
void finishParser(CLI::App& app, std::string_view examples);

// Parses the arguments and runs `body`. --help prints to standard output and exits 0;
// a parse error prints "nqhost NAME: reason" on standard error, with the option a
// mistyped one most likely meant, and exits BadCommandLine; a CommandFailure or any
// other error prints its reason and exits with the failure's status or CouldNotDo,
// removing the files the command began. `body` returns an ExitStatus or its number.
template <class Body> int runCommand(CLI::App& app, int argc, char** argv, Body body);

// What a command shows in its --help: "nqhost NAME", what it does, and examples.
struct CommandText {
    const char* name;
    const char* description;
    const char* examples;
};

// A command in its one shape: an options struct, the function that declares its
// options and the one that runs it once they are parsed, as runCommand above.
template <class Options>
int runCommand(int argc, char** argv, const CommandText& text, void (*addOptions)(CLI::App&, Options&),
               ExitStatus (*run)(const Options&));

// The answer of a command that this build leaves out.
ExitStatus commandNotInThisBuild(std::string_view name, std::string_view needs);

// "nqhost NAME: reason" as one line, its texts made printable.
void reportFailure(const CLI::App& app, const std::string& reason);

// A parse error as one line, with "did you mean --NAME?" for a mistyped option.
void reportParseError(const CLI::App& app, const CLI::ParseError& error);

// Progress lines go to standard error only when a person watches it.
bool stderrIsTerminal();

template <class Body> int runCommand(CLI::App& app, int argc, char** argv, Body body) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return exitCode(ExitStatus::Success);
    } catch (const CLI::ParseError& error) {
        reportParseError(app, error);
        return exitCode(ExitStatus::BadCommandLine);
    }
    try {
        const auto status = body();
        if constexpr (std::is_same_v<std::remove_const_t<decltype(status)>, ExitStatus>) return exitCode(status);
        else return status;
    } catch (const CommandFailure& failure) {
        abandonOutputs();
        reportFailure(app, failure.what());
        return exitCode(failure.status);
    } catch (const std::exception& error) {
        abandonOutputs();
        reportFailure(app, error.what());
    }
    return exitCode(ExitStatus::CouldNotDo);
}

template <class Options>
int runCommand(int argc, char** argv, const CommandText& text, void (*addOptions)(CLI::App&, Options&),
               ExitStatus (*run)(const Options&)) {
    Options options;
    CLI::App app{text.description, std::string("nqhost ") + text.name};
    addOptions(app, options);
    finishParser(app, text.examples);
    return runCommand(app, argc, argv, [&] { return run(options); });
}
