// SPDX-License-Identifier: MIT
// Texts from the user or from a module, made safe to print anywhere.
#pragma once

#include <string>
#include <string_view>

// The text with every control character (C0, DEL, C1) and every byte that is not
// part of valid UTF-8 written as "\xHH", so that no name, argument or module text
// can move a terminal's cursor, retitle it or start an escape sequence.
std::string printableText(std::string_view text);
