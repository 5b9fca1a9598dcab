// SPDX-License-Identifier: MIT
// Texts and names from a module or a file name, written into Turtle so that a reader
// takes them back as they were and none can end the string or the IRI it sits in.
#pragma once

#include <string>
#include <string_view>

// The text as a Turtle "..." string: backslash and double quote escaped, tab, newline,
// carriage return, backspace and form feed as their short escapes, every other
// control character (C0, DEL, C1) as \uXXXX, and each byte that is not part of valid
// UTF-8 as U+FFFD.
std::string turtleString(std::string_view text);

// True when the IRI can be written between < and > as it is: valid UTF-8 with no
// space, no control character and none of <>"{}|^`\ .
bool isTurtleSafeIri(std::string_view iri);
