// SPDX-License-Identifier: MIT
#include "check.hpp"

#include "host/library/module_library.hpp"

#include <algorithm>

namespace {
// Turns what a check reports into a bounded result. Findings arrive through report, where a waiver
// may soften them, and result hands out a copy that says how many were left out. The per-rule
// counter links the two, since it keeps counting after findings stop being stored. The rest maps
// levels and statuses to text and derives a check's seed.
constexpr int kFindingsPerRule = 6; // a report names the first few and counts the rest
}

const char* levelName(Level level) {
    switch (level) {
    case Level::Quick: return "quick";
    case Level::Standard: return "standard";
    case Level::Strict: return "strict";
    }
    return "?";
}

bool parseLevel(const std::string& text, Level& level) {
    for (Level candidate : {Level::Quick, Level::Standard, Level::Strict}) {
        // Matches levelName's spelling exactly, so "Strict" with a capital is refused and level
        // keeps its old value.
        if (text == levelName(candidate)) return level = candidate, true;
    }
    return false;
}

const char* statusName(Status status) {
    switch (status) {
    case Status::Pass: return "PASS";
    case Status::Note: return "NOTE";
    case Status::Warn: return "WARN";
    case Status::Skip: return "SKIP";
    case Status::Fail: return "FAIL";
    case Status::Timeout: return "TIMEOUT";
    case Status::Crash: return "CRASH";
    case Status::Error: return "ERROR";
    }
    return "?";
}

uint64_t checkSeed(uint64_t runSeed, std::string_view id) {
    uint64_t hash = 1469598103934665603ull ^ runSeed; // FNV-1a over the id, keyed by the run seed
    // The unsigned cast keeps bytes above 127 from being sign-extended into the upper bits of the
    // hash.
    for (char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

CheckContext::CheckContext(std::string id, std::string libraryPath, Level level, uint64_t seed,
                           const ValidateConfig& config)
    : checkId(std::move(id)), path(std::move(libraryPath)), runLevel(level), checkSeed(seed), generator(seed),
      settings(config) {}

// Defined here, where ModuleLibrary is a complete type; the header only declares it, and the
// unique_ptr needs it whole to delete it.
CheckContext::~CheckContext() = default;

const ModuleLibrary& CheckContext::library() {
    if (!loaded) {
        std::string error;
        loaded = ModuleLibrary::load(path, error);
        // abort records the failure and throws, so the dereference below is reached only with a
        // loaded library.
        if (!loaded) abort(error);
    }
    return *loaded;
}

void CheckContext::report(Status status, const std::string& rule, const std::string& text, const std::string& site) {
    Finding finding{status, rule, text, {}, 0, site};
    if (status >= Status::Fail) {
        if (const Waiver* waiver = settings.waiverFor(rule, checkId)) {
            finding.status = Status::Note;
            finding.waiver = waiver->reason;
        }
    }
    worst = std::max(worst, finding.status);
    const std::string key = rule + statusName(finding.status);
    if (++perRule[key] <= kFindingsPerRule) findings.push_back(std::move(finding));
}

CheckResult CheckContext::result() const {
    CheckResult result{checkId, worst, findings, checkSeed, 0.0};
    // The last finding kept of each rule and status carries how many more there were.
    for (auto finding = result.findings.rbegin(); finding != result.findings.rend(); ++finding) {
        const auto count = perRule.find(finding->rule + statusName(finding->status));
        if (count == perRule.end() || count->second <= kFindingsPerRule) continue;
        const bool lastOfItsKind = std::none_of(result.findings.rbegin(), finding, [&](const Finding& later) {
            return later.rule == finding->rule && later.status == finding->status;
        });
        // With 9 failures of one rule, 6 are stored and the sixth gets 9 - 6 = 3.
        if (lastOfItsKind) finding->moreLikeThis = count->second - kFindingsPerRule;
    }
    return result;
}
