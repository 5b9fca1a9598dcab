// SPDX-License-Identifier: MIT
// A bad input or a failed step: the command prints it as one line and exits 3.
#pragma once

#include <stdexcept>

struct CommandFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
