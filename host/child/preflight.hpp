// SPDX-License-Identifier: MIT
// The first thing an in-process command does with a library: load it, describe its
// module and make one instance, in a child process whose every entry call is limited
// to timeoutMs, so that a library that crashes or hangs there takes only the child.
#pragma once

#include <string>

struct Preflight {
    enum class Outcome { Usable, Unusable, Crashed } outcome; // Crashed: a crash or a hang
    std::string reason;
};
Preflight preflightInChild(const std::string& library, int timeoutMs);

// The child's side: `nqhost preflight-child LIB --result FILE --ring RING`. Writes
// why the library is unusable to FILE (empty when it is usable) and returns 0; a
// failure to run at all returns 3.
int runPreflightChild(int argc, char** argv);
