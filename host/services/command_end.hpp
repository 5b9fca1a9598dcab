// SPDX-License-Identifier: MIT
// What every nqhost command does once it has run.
#pragma once

#include <string_view>

// Flushes standard output and publishes the command's output files. A write error
// on standard output, or an output that cannot take its name, is one line on
// standard error and ExitStatus::CouldNotDo, and leaves no output file of the command behind.
// Otherwise returns `status`.
int endCommand(std::string_view name, int status);
