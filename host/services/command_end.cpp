// SPDX-License-Identifier: MIT
#include "command_end.hpp"

#include "exit_status.hpp"
#include "output_file.hpp"
#include "partial_outputs.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int failed(std::string_view name, const std::string& reason) {
    std::fprintf(stderr, "nqhost %.*s: %s\n", static_cast<int>(name.size()), name.data(), printableText(reason).c_str());
    return exitCode(ExitStatus::CouldNotDo);
}

} // namespace

int endCommand(std::string_view name, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        const int error = errno;
        removePartialOutputs();
        return failed(name, std::string("cannot write standard output") +
                                (!flushed && error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    try {
        publishOutputs();
    } catch (const CommandFailure& failure) {
        return failed(name, failure.what());
    }
    return status;
}
