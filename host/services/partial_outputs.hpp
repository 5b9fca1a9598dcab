// SPDX-License-Identifier: MIT
// The output files of this run that are not yet under their names: temporaries
// being written, and finished ones waiting for the command to succeed. A fixed
// table, so that a signal handler can remove them without allocating.
#pragma once

#include "command_inputs.hpp"

#include <string>

// Creates "FINALPATH.partial-XXXXXX" beside FINALPATH (its name cut, at a character,
// where the whole would not fit a file name of 255 bytes) and enters it in the
// table, with the ending signals held off in between so that no temporary escapes
// the table. The temporary is made with no permissions and held for as long as it
// is in the table (a lock on POSIX, a handle that shares no deletion on Win32); the
// caller gives it its mode. First removes the temporaries beside FINALPATH whose
// writers are gone: those that can be locked and have permissions (POSIX), or can
// be deleted (Win32). Returns the descriptor and sets `slot`, or -1 with errno set
// (ENAMETOOLONG when the path does not fit, EMFILE when the table is full). The
// first call makes every ending signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// the user, timer and limit signals, the real-time ones; SIGINT, SIGTERM and
// SIGBREAK on Win32) that still has its default action remove every partial output
// and then end the process with that signal.
int createPartialOutput(const char* finalPath, int& slot);
// The temporary is complete: publishPartialOutputs() will rename it.
void finishPartialOutput(int slot);
// Removes the slot's temporary and frees the slot.
void discardPartialOutput(int slot);

#if !defined(_WIN32)
// An output directory: "FINALPATH.partial-XXXXXX", made beside FINALPATH as
// createPartialOutput makes a file (the same name, the same first removal of what
// writers that are gone left there, files and directories alike, the same signals)
// with mode 0700, locked for as long as it is in the table. Returns a descriptor of
// it and sets `slot`, or -1 with errno set.
int createPartialDirectory(const char* finalPath, int& slot);
// Enters NAME, a file about to be made in the slot's directory, so that removing the
// directory removes it first; false with errno set when the slot has no room for it.
bool notePartialDirectoryFile(int slot, const char* name);
// The directory is complete: publishPartialOutputs() will give it its name, taking
// the place of `replaced` (a directory found at that name, by device and inode),
// which is then removed with the files in it, or of nothing or an empty directory.
void finishPartialDirectory(int slot, const FileIdentity* replaced);
// Removes the slot's directory and the files entered in it, and frees the slot.
void discardPartialDirectory(int slot);
#endif

// Renames every finished temporary to its name, replacing what is there, then every
// finished directory, and frees its slot; on the first failure false, with that name
// in `failedPath` and errno set.
bool publishPartialOutputs(const char*& failedPath);

// Removes every temporary and directory in the table, finished or not, and frees the finished
// ones' slots so that nothing is published after: what a failed command does before
// it ends. Async-signal-safe, for the handlers of ending and fatal signals.
void removePartialOutputs();

// The directory a path names a file in, where its temporary is made: "./" for a bare name.
std::string directoryOf(const std::string& path);
