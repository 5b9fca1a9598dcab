// SPDX-License-Identifier: MIT
#include "waiver_hint.hpp"

#include "environment_monitor.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <utility>

namespace {

// A check id as a pattern that matches it alone.
std::string exactPattern(const std::string& checkId) {
    // An unescaped dot would match any character, so "split.blocks" becomes "split\.blocks".
    std::string pattern;
    for (char c : checkId) {
        if (c == '.') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Dumping as JSON adds the quotes and doubles the backslash of an escaped dot, so the printed
// entry can be pasted into a config and parses back to the same pattern.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The file a waiver of this library belongs in, and why it is that one.
std::string configFileFor(const LibraryReport& library) {
    const ValidateConfig* config = library.config;
    // A loaded config comes first, because a second file would not be the one this run read; a
    // file name is made up only when there is neither a loaded nor an ignored one.
    if (config != nullptr && !config->path.empty()) return config->path;
    if (config != nullptr && !config->ignored.empty()) return config->ignored + ", which --no-config left out";
    return "a new " + configBeside(library.path);
}

} // namespace

std::string waiverHint(const RunReport& report) {
    std::string perLibrary;
    for (const LibraryReport& library : report.libraries) {
        std::set<std::pair<std::string, std::string>> waivable; // rule, check
        for (const CheckResult& result : library.results) {
            for (const Finding& finding : result.findings) {
                if (finding.status == Status::Fail && finding.waiver.empty() && !rules::isRealtime(finding.rule)) {
                    waivable.emplace(finding.rule, result.id);
                }
            }
        }
        if (waivable.empty()) continue;
        std::string entries;
        for (const auto& [rule, check] : waivable) {
            entries += (entries.empty() ? "" : ", ") + std::string("{\"rule\": ") + quoted(rule) +
                       ", \"in\": " + quoted(exactPattern(check)) + ", \"reason\": \"why this is by design\"}";
        }
        perLibrary += (perLibrary.empty() ? "" : "; ") + entries + " to \"waivers\" in " + configFileFor(library);
    }
    if (perLibrary.empty()) return {};
    return "validate: if a failure is by design, waive it: add " + perLibrary;
}

std::string realtimeHint(const RunReport& report) {
    std::set<std::string> broken;
    for (const LibraryReport& library : report.libraries) {
        for (const CheckResult& result : library.results) {
            for (const Finding& finding : result.findings) {
                if (finding.status == Status::Fail && rules::isRealtime(finding.rule)) broken.insert(finding.rule);
            }
        }
    }
    if (broken.empty()) return {};
    std::string names;
    for (const std::string& rule : broken) names += (names.empty() ? "" : ", ") + rule;
    return "validate: " + names + " failed, and no design makes that safe on the host's audio thread: move the "
           "allocation, lock, wait or thread out of process and event calls, into open";
}
