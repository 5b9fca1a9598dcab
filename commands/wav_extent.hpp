// SPDX-License-Identifier: MIT
// The length a WAV file's header declares, held against the file's size: a reader
// that trusts the header alone shortens a truncated file without a word.
#pragma once

#include <string>

// Throws CommandFailure, naming both lengths, when the regular file open on `fd` is a
// RIFF, RIFX or RF64 file that ends before the end of a chunk its header declares
// (the data chunk most of all). Other files are left to the reader. `name` names the
// file in the message ("'in.wav'", "standard input").
void checkWavExtent(int fd, const std::string& name);
