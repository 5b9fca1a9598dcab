// SPDX-License-Identifier: MIT
// The exit statuses of every nqhost command, the one scheme that --help and the
// docs state for all of them.
#pragma once

enum class ExitStatus : int {
    Success = 0,
    FailureFound = 1,   // a check, a fuzz sequence or a comparison found a fault
    BadCommandLine = 2, // an unknown option, a missing argument, a value out of its range
    CouldNotDo = 3,     // a bad input (file, library, config), a write error, nothing done
    ModuleCrashed = 4,  // a module crashed or hung
};

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }
