// SPDX-License-Identifier: MIT
// What every nqhost command shares: its option parser, and one way to fail.
#pragma once

#include "command_failure.hpp"
#include "partial_outputs.hpp"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>


// Ends the command's --help with its example lines. Options start with '-' on every
// target, so that a path such as /home/x.dll stays an argument on Windows too.
void finishParser(CLI::App& app, std::string_view examples);

// Parses the arguments and runs `body`. --help prints to standard output and exits 0;
// a parse error or CommandFailure prints "nqhost NAME: reason" on standard error and
// exits 2 (command line), the failure's status or 3 (anything else), removing the
// files it began.
template <class Body> int runCommand(CLI::App& app, int argc, char** argv, Body body);

// The answer of a command that this build leaves out.
int commandNotInThisBuild(std::string_view name, std::string_view needs);

// "nqhost NAME: reason" as one line, its texts made printable.
void reportFailure(const CLI::App& app, const std::string& reason);

template <class Body> int runCommand(CLI::App& app, int argc, char** argv, Body body) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& error) {
        reportFailure(app, error.what());
        return 2;
    }
    try {
        return body();
    } catch (const CommandFailure& failure) {
        removePartialOutputs();
        reportFailure(app, failure.what());
        return failure.status;
    } catch (const std::exception& error) {
        removePartialOutputs();
        reportFailure(app, error.what());
    }
    return kCouldNotDo;
}
