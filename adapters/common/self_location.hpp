// SPDX-License-Identifier: MIT
// Where the adapter binary itself lies, found from an address inside it, so that no
// library loaded before it can answer in its place, and a symlinked or hard-linked
// copy answers with its own name.
#pragma once

#include <string>

// The file this binary was loaded from, as the loader names it; empty when unknown.
std::string ownBinaryPath();
