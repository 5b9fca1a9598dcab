// SPDX-License-Identifier: MIT
// What every nqhost command does once it has run.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Flushes standard output and publishes the command's output files, then prints the
// lines said about them. A write error on standard output, or an output that cannot
// take its name, is one line on standard error and ExitStatus::CouldNotDo, and leaves
// no output file of the command behind. Otherwise returns `status`.
int endCommand(std::string_view name, int status);

// A line about the command's outputs ("wrote out.wav: ..."), printed on `stream` by
// endCommand only once every output has taken its name.
void printOnceWritten(std::FILE* stream, std::string line);

// The command failed: removes the outputs it began, and endCommand neither publishes
// them nor prints the lines about them.
void abandonOutputs();
