// SPDX-License-Identifier: MIT
// A child process of this executable that records its boundary calls in a shared
// call ring, watched by its parent: it ends, it crashes, or it stays inside one
// module entry call (or runs as a whole) for longer than its limit and is killed.
#pragma once

#include "call_ring.hpp"
#include "child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct WatchedEnd {
    enum class Kind { Exited, Crashed, Hung, NotStarted } kind = Kind::Exited;
    uint32_t code = 0;  // exit status, or the signal number / exception code of a crash
    std::string reason; // a crash, a hang or a failed start in words, with the last calls
};

class WatchedChild {
public:
    // Runs this executable with the arguments and `--ring BASE.ring`; its standard
    // output and error go to BASE.out.
    WatchedChild(std::vector<std::string> arguments, const std::filesystem::path& base);
    // The same with another program: command[0] with the rest of `command` first, as
    // `wine nqhost.exe` runs the Win32 build of this tool.
    WatchedChild(const std::vector<std::string>& command, std::vector<std::string> arguments,
                 const std::filesystem::path& base);
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    // True once the child has ended, with how in `end`. An entry call longer than
    // callLimit, or a whole run longer than wholeLimit (zero: no limit), kills it.
    bool poll(std::chrono::milliseconds callLimit, std::chrono::milliseconds wholeLimit, WatchedEnd& end);
    CallRing* ring() const { return ringFile.ring(); }
    std::string outputTail() const; // the end of what the child printed, on one line
    std::string lastCalls() const;  // "; last calls: | ..." from the ring
    double seconds() const;

private:
    std::filesystem::path base;
    SharedRingFile ringFile;
    ChildProcess child;
    bool running = false;
    std::string startError;
    std::chrono::steady_clock::time_point started, lastProgress;
    uint32_t lastSerial = 0;
};

// "signal 11 (Segmentation fault)" or "exception 0xC0000005 access violation".
std::string crashName(uint32_t code);
