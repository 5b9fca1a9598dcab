// SPDX-License-Identifier: MIT
// A bad input or a failed step: the command prints it as one line and exits with
// its status: CouldNotDo unless the failure says otherwise, ModuleCrashed for a
// module that crashed or hung, BadCommandLine for a command line found wrong after
// parsing.
#pragma once

#include "exit_status.hpp"

#include <stdexcept>
#include <string>

struct CommandFailure : std::runtime_error {
    explicit CommandFailure(const std::string& reason, ExitStatus exitStatus = ExitStatus::CouldNotDo)
        : std::runtime_error(reason), status(exitStatus) {}
    // A status given as its number, as the commands not yet on ExitStatus give it.
    CommandFailure(const std::string& reason, int exitStatus)
        : CommandFailure(reason, static_cast<ExitStatus>(exitStatus)) {}
    ExitStatus status;
};
