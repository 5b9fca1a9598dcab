// SPDX-License-Identifier: MIT
// Running the checks on a library: each in a watched child process of this
// executable, or all in this process, and the child's side of one check. A child is
// started as `validate --child ID --level L --seed S --result FILE LIB` with the
// config its parent resolved (`--config FILE` or `--no-config`), and answers with
// the result file that runChildCheck writes.
#pragma once

#include "check.hpp"
#include "report.hpp"
#include "validate_config.hpp"

#include "host/services/exit_status.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct CheckRunSettings {
    Level level = Level::Standard;
    uint64_t seed = 0;
    int jobs = 1;
    int timeoutMs = 0; // per entry call; a whole check gets 60 times as long
    bool inProcess = false;
};

// Loads the library in a child first; then runs the checks `ids`, `jobs` children
// at a time, printing each result in order, and after them a result for each
// real-time rule they saw broken (realtime_findings.hpp). A library that cannot be
// loaded is said so on standard error and reported with one ERROR, and `validated`
// is false.
LibraryReport validateLibrary(const std::string& library, const ValidateConfig& config,
                              const std::vector<std::string>& ids, const CheckRunSettings& settings,
                              const std::filesystem::path& scratch, bool& validated);

// The child's side: one check of `library`, or only loading and describing it when
// `id` is kPreflightCheck. The parent watches the call ring at `ringPath` (a crash
// here ends the process) and reads the result from `resultPath`.
struct ChildCheck {
    std::string id, library, ringPath, resultPath;
};
inline constexpr const char* kPreflightCheck = "preflight";
// False when `id` names no check.
bool isChildCheck(const std::string& id);
ExitStatus runChildCheck(const ChildCheck& child, const CheckRunSettings& settings, const ValidateConfig& config);
