// SPDX-License-Identifier: MIT
#include "command_end.hpp"

#include "exit_status.hpp"
#include "output_file.hpp"
#include "partial_outputs.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool abandoned = false;

std::vector<std::pair<std::FILE*, std::string>>& linesOnceWritten() {
    static std::vector<std::pair<std::FILE*, std::string>> lines;
    return lines;
}

int failed(std::string_view name, const std::string& reason) {
    std::fprintf(stderr, "nqhost %.*s: %s\n", static_cast<int>(name.size()), name.data(), printableText(reason).c_str());
    return exitCode(ExitStatus::CouldNotDo);
}

// Flushes standard output; false with the reason when it cannot be written.
bool flushStandardOutput(std::string& reason) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return true;
    const int error = errno;
    reason = std::string("cannot write standard output") +
             (!flushed && error != 0 ? std::string(": ") + std::strerror(error) : std::string());
    return false;
}

} // namespace

void printOnceWritten(std::FILE* stream, std::string line) { linesOnceWritten().emplace_back(stream, std::move(line)); }

void abandonOutputs() {
    removePartialOutputs();
    abandoned = true;
}

int endCommand(std::string_view name, int status) {
    std::string reason;
    if (!flushStandardOutput(reason)) {
        removePartialOutputs();
        return failed(name, reason);
    }
    if (abandoned) return status;
    try {
        publishOutputs();
    } catch (const CommandFailure& failure) {
        return failed(name, failure.what());
    }
    for (const auto& [stream, line] : linesOnceWritten()) std::fprintf(stream, "%s\n", line.c_str());
    return flushStandardOutput(reason) ? status : failed(name, reason);
}
