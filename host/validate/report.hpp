// SPDX-License-Identifier: MIT
// The reports of one run: text on stdout, and JSON and JUnit XML files.
#pragma once

#include "check.hpp"
#include "validate_config.hpp"

#include <cstdio>
#include <string>
#include <vector>

// The config one library given on the command line is validated with.
struct LibraryConfig {
    std::string library;
    ValidateConfig config;
};

struct LibraryReport {
    std::string path;
    const ValidateConfig* config = nullptr; // in RunReport::configs
    std::vector<CheckResult> results;
    std::string error; // why it could not be validated; its one result then has Status::Error
};

struct RunReport {
    Level level = Level::Standard;
    uint64_t seed = 0;
    std::vector<LibraryConfig> configs; // of every library given, named first in every report
    std::vector<LibraryReport> libraries;
};

struct Tally {
    int passed = 0;
    int failed = 0; // FAIL, CRASH and TIMEOUT
    int skipped = 0;
    bool crashed = false; // a CRASH or TIMEOUT among the failures
};
Tally tally(const RunReport& report);

// The run's level and seed, then each library's config and each of its waivers.
void printHeader(std::FILE* out, const RunReport& report);
void printResult(std::FILE* out, const CheckResult& result);
void printSummary(std::FILE* out, const RunReport& report);

// Written through OutputFile: the files take their names when the command ends
// (publishOutputs); false with a reason.
bool writeJsonReport(const std::string& path, const RunReport& report, std::string& error);
bool writeJunitReport(const std::string& path, const RunReport& report, std::string& error);
