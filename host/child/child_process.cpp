// SPDX-License-Identifier: MIT
#include "child_process.hpp"

#include <utility>

#if defined(_WIN32)
#include "host/library/utf8_path.hpp"

#include <windows.h>
#else
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#if defined(_WIN32)
namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& argument) {
    std::string text = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

} // namespace

std::string selfExecutable() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    return utf8FromWide(std::wstring_view(path, length));
}

bool ChildProcess::spawn(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                         const std::string& outputPath, ChildProcess& child, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(wideFromUtf8(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return error = "cannot create '" + outputPath + "'", false;
    const std::string& program = command.front();
    std::string commandLine = quoted(program);
    for (size_t i = 1; i < command.size(); ++i) commandLine += ' ' + quoted(command[i]);
    for (const std::string& argument : arguments) commandLine += ' ' + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::wstring wideCommandLine = wideFromUtf8(commandLine);
    const BOOL started = CreateProcessW(wideFromUtf8(program).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    if (!started) return error = "cannot start '" + program + "': Windows error " + std::to_string(GetLastError()), false;
    CloseHandle(process.hThread);
    child = ChildProcess();
    child.pid = reinterpret_cast<intptr_t>(process.hProcess);
    return true;
}

bool ChildProcess::poll(ChildExit& exit) {
    if (pid == 0) return true;
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(pid), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(pid), &code);
    // Exception codes have the top bit set (0xC0000005 access violation, 0x80000003 breakpoint).
    exit.kind = (code & 0x80000000u) != 0 ? ChildExit::Kind::Crashed : ChildExit::Kind::Exited;
    exit.code = code;
    CloseHandle(reinterpret_cast<HANDLE>(pid));
    pid = 0;
    return true;
}

void ChildProcess::kill() {
    if (pid != 0) TerminateProcess(reinterpret_cast<HANDLE>(pid), 1);
}

ChildProcess::~ChildProcess() {
    if (pid == 0) return;
    kill();
    WaitForSingleObject(reinterpret_cast<HANDLE>(pid), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(pid));
}

#else

std::string selfExecutable() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool ChildProcess::spawn(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                         const std::string& outputPath, ChildProcess& child, std::string& error) {
    std::vector<std::string> copies = command;
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t started = 0;
    // posix_spawnp looks a bare name up in PATH and runs a path as it is.
    const int status = posix_spawnp(&started, command.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        return error = "cannot start '" + command.front() + "': " + std::strerror(status), false;
    }
    child = ChildProcess();
    child.pid = started;
    return true;
}

bool ChildProcess::poll(ChildExit& exit) {
    if (pid == 0) return true;
    int status = 0;
    if (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) != static_cast<pid_t>(pid)) return false;
    if (WIFSIGNALED(status)) {
        exit.kind = ChildExit::Kind::Crashed;
        exit.code = static_cast<uint32_t>(WTERMSIG(status));
    } else {
        exit.kind = ChildExit::Kind::Exited;
        exit.code = static_cast<uint32_t>(WEXITSTATUS(status));
    }
    pid = 0;
    return true;
}

void ChildProcess::kill() {
    if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

ChildProcess::~ChildProcess() {
    if (pid == 0) return;
    kill();
    int status = 0;
    waitpid(static_cast<pid_t>(pid), &status, 0);
}

#endif

bool ChildProcess::spawn(const std::vector<std::string>& arguments, const std::string& outputPath,
                         ChildProcess& child, std::string& error) {
    return spawn({selfExecutable()}, arguments, outputPath, child, error);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(std::exchange(other.pid, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    std::swap(pid, other.pid);
    return *this;
}
