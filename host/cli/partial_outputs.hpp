// SPDX-License-Identifier: MIT
// The output files of this run that are not yet under their names: temporaries
// being written, and finished ones waiting for the command to succeed. A fixed
// table, so that a signal handler can remove them without allocating.
#pragma once

// A slot for a temporary file that becomes `finalPath` when published; -1 when the
// table is full or a path does not fit. The first call makes SIGINT and SIGTERM
// remove every partial output and then end the process with that signal.
int rememberPartialOutput(const char* temporaryPath, const char* finalPath);
// The temporary is complete: publishPartialOutputs() will rename it.
void finishPartialOutput(int slot);
// Removes the slot's temporary and frees the slot.
void discardPartialOutput(int slot);

// Renames every finished temporary to its name, replacing what is there, and frees
// its slot; on the first failure false, with that name in `failedPath` and errno set.
bool publishPartialOutputs(const char*& failedPath);

// Removes every temporary in the table, finished or not: what a failed command does
// before it ends. Async-signal-safe, for the handlers of ending and fatal signals.
void removePartialOutputs();
