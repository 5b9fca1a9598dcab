// SPDX-License-Identifier: MIT
// nqhost fuzz: seeded host sequences against a module library, each held to the
// oracles; a failure prints its seed, and --reproduce replays one with a trace.
#pragma once

int runFuzz(int argc, char** argv);
