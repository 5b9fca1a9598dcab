// SPDX-License-Identifier: MIT
// Replay lines that a user can paste into a POSIX shell.
#pragma once

#include <string>

// A word the shell reads back as it is: quoted unless it is plainly safe.
std::string shellWord(const std::string& text);
