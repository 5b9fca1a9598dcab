// SPDX-License-Identifier: MIT
// `nqhost validate`: runs the checks on module libraries and reports.
#pragma once

int runValidate(int argc, char** argv);

#include <string>

// The library loaded, described and made into one instance in a child process with
// each entry call limited to timeoutMs, as every check begins: in-process commands
// run it first, so that a library that crashes or hangs there takes only the child.
struct Preflight {
    enum class Outcome { Usable, Unusable, Crashed } outcome; // Crashed: a crash or a hang
    std::string reason;
};
Preflight preflightInChild(const std::string& library, int timeoutMs);
