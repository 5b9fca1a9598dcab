// SPDX-License-Identifier: MIT
// A child process, of this same executable unless told otherwise, started fresh
// (spawned, never forked, never through a shell) with its output sent to a file, so
// the design is the same on Linux and Win32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChildExit {
    enum class Kind { Exited, Crashed } kind = Kind::Exited;
    uint32_t code = 0; // exit status, or the signal number / exception code of a crash
};

class ChildProcess {
public:
    // Runs this executable with the arguments; stdout and stderr go to outputPath.
    static bool spawn(const std::vector<std::string>& arguments, const std::string& outputPath, ChildProcess& child,
                      std::string& error);
    // Runs command[0] (a path, or on Linux a name looked up in PATH) with the rest of
    // `command` and then `arguments`, each one argument as it is.
    static bool spawn(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                      const std::string& outputPath, ChildProcess& child, std::string& error);
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    bool poll(ChildExit& exit); // true once the child has ended
    void kill();                // ends the child; poll then reports its end

private:
    intptr_t pid = 0;      // process id (Linux) or process handle (Win32)
};

// The path of the running executable.
std::string selfExecutable();
