// SPDX-License-Identifier: MIT
// How nqhost ends when a module crashes inside it: one line on standard error naming
// the signal (on Win32 the exception code) and the last boundary call, exit status 4,
// and never a core file, an error box or a debugger's dump.
#pragma once

// For every command, first thing: no core files; on Win32 no error box and no
// debugger dump, a crash ends the process with its exception code as exit status
// (what a parent watching a child reads).
void keepCrashesQuiet();

// For in-process commands, before their first call into a module: every boundary
// call is recorded, and a crash prints the line above and exits 4.
void reportModuleCrashes();
