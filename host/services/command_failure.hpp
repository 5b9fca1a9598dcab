// SPDX-License-Identifier: MIT
// A bad input or a failed step: the command prints it as one line and exits with
// `status`: 3 (bad input, nothing could be done, a write error) unless the failure
// says otherwise, 4 for a module that crashed or hung.
#pragma once

#include <stdexcept>
#include <string>

// Exit status of a command that could do nothing: bad input, a failed step, a write error.
constexpr int kCouldNotDo = 3;

struct CommandFailure : std::runtime_error {
    explicit CommandFailure(const std::string& reason, int exitStatus = kCouldNotDo)
        : std::runtime_error(reason), status(exitStatus) {}
    int status;
};
