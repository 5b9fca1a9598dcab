// SPDX-License-Identifier: MIT
// Which nqhost runs a library in a child: this one for a library of its own target;
// for another target, that target's build of nqhost, found beside this one in the
// folders the presets build into (dist/linux-x64/nqhost, dist/linux-x86/nqhost,
// dist/win32/nqhost.exe) or named on the command line, the Win32 build under Wine.
#pragma once

#include <string>
#include <vector>

// The programs named by --host-for-dll and --host-for-x86; empty: the ones beside.
struct ForeignHosts {
    std::string forDll;
    std::string forX86;
};

struct LibraryHost {
    std::vector<std::string> command; // the program, with Wine before it for a DLL
    std::string shown;                // as a replay line gives it: "nqhost", "wine .../nqhost.exe"
};

// Throws CommandFailure (CouldNotDo) naming the build and option it needs when no
// nqhost of the library's target is at hand.
LibraryHost hostForLibrary(const std::string& library, const ForeignHosts& given);
