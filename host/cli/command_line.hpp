// What every nqhost command shares: its option parser, and one way to fail.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

// A bad input or a failed step: the command prints it as one line and exits with
// `status` (1 unless the failure says otherwise: 3 an unusable library, 4 a module
// that crashed or hung).
struct CommandFailure : std::runtime_error {
    explicit CommandFailure(const std::string& reason, int exitStatus = 1)
        : std::runtime_error(reason), status(exitStatus) {}
    int status;
};

// Ends the command's --help with its example lines. Options start with '-' on every
// target, so that a path such as /home/x.dll stays an argument on Windows too.
void finishParser(CLI::App& app, std::string_view examples);

// Parses the arguments and runs `body`. --help prints to standard output and exits 0;
// a parse error or CommandFailure prints "nqhost NAME: reason" on standard error and
// exits 2 (command line), the failure's status or 1 (anything else).
template <class Body> int runCommand(CLI::App& app, int argc, char** argv, Body body);

// The answer of a command that this build leaves out.
int commandNotInThisBuild(std::string_view name, std::string_view needs);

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
        reportFailure(app, failure.what());
        return failure.status;
    } catch (const std::exception& error) {
        reportFailure(app, error.what());
    }
    return 1;
}
