// The reports of one run: text on stdout, and JSON and JUnit XML files.
#pragma once

#include "check.hpp"
#include "validate_config.hpp"

#include <cstdio>
#include <string>
#include <vector>

struct LibraryReport {
    std::string path;
    std::vector<CheckResult> results;
    std::string error; // why it could not be validated; its one result then has Status::Error
};

struct RunReport {
    Level level = Level::Standard;
    uint64_t seed = 0;
    const ValidateConfig* config = nullptr;
    std::vector<LibraryReport> libraries;
};

struct Tally {
    int passed = 0;
    int failed = 0; // FAIL, CRASH and TIMEOUT
    int skipped = 0;
    bool crashed = false; // a CRASH or TIMEOUT among the failures
};
Tally tally(const RunReport& report);

void printHeader(std::FILE* out, const RunReport& report);
void printResult(std::FILE* out, const CheckResult& result);
void printSummary(std::FILE* out, const RunReport& report);

// Written through OutputFile: the files take their names when the command ends
// (publishOutputs); false with a reason.
bool writeJsonReport(const std::string& path, const RunReport& report, std::string& error);
bool writeJunitReport(const std::string& path, const RunReport& report, std::string& error);
