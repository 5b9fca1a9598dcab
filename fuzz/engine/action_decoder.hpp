// SPDX-License-Identifier: MIT
// Turns fuzz bytes into a sequence of host actions. The first byte caps the
// sequence at 1 to 256 steps; it also ends when the bytes run out.
#pragma once

#include "fuzz_action.hpp"
#include "fuzz_bytes.hpp"

#include <span>
#include <vector>

std::vector<FuzzAction> decodeSequence(std::span<const uint8_t> bytes);

// One action from the bytes (used by decodeSequence, which is the one to call).
FuzzAction decodeAction(FuzzBytes& bytes);

// The host setup that every sequence starts from before its first action.
HostSetup initialSetup();
