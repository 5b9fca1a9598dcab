// SPDX-License-Identifier: MIT
#include "realtime_findings.hpp"

#include "environment_monitor.hpp"

#include <algorithm>

namespace {

constexpr size_t kChecksNamed = 3; // the other checks a finding names before it counts the rest

bool sameMistake(const Finding& a, const Finding& b) {
    return a.rule == b.rule && a.site == b.site && a.status == b.status && a.waiver == b.waiver;
}

std::string otherChecksText(const std::vector<std::string>& checks) {
    if (checks.empty()) return {};
    std::string names;
    for (size_t i = 0; i < std::min(checks.size(), kChecksNamed); ++i) names += (i == 0 ? "" : ", ") + checks[i];
    if (checks.size() > kChecksNamed) names += ", ...";
    return "; also in " + std::to_string(checks.size()) + (checks.size() == 1 ? " other check (" : " other checks (") +
           names + ")";
}

} // namespace

void RealtimeFindings::take(CheckResult& result) {
    auto realtime = [](const Finding& finding) { return rules::isRealtime(finding.rule); };
    for (const Finding& finding : result.findings) {
        if (!realtime(finding)) continue;
        auto same = std::find_if(gathered.begin(), gathered.end(),
                                 [&](const Gathered& entry) { return sameMistake(entry.first, finding); });
        if (same == gathered.end()) gathered.push_back({finding, result.id, {}});
        else if (same->firstCheck != result.id) same->otherChecks.push_back(result.id);
    }
    std::erase_if(result.findings, realtime);
    result.status = Status::Pass;
    for (const Finding& finding : result.findings) result.status = std::max(result.status, finding.status);
}

std::vector<CheckResult> RealtimeFindings::results() const {
    std::vector<CheckResult> results;
    for (const RuleInfo& rule : environmentRules()) {
        if (!rules::isRealtime(rule.id)) continue;
        CheckResult result{rule.id, Status::Pass, {}, std::nullopt, 0.0};
        for (const Gathered& entry : gathered) {
            if (entry.first.rule != rule.id) continue;
            Finding finding = entry.first;
            finding.text = "in " + entry.firstCheck + ": " + finding.text + otherChecksText(entry.otherChecks);
            result.status = std::max(result.status, finding.status);
            result.findings.push_back(std::move(finding));
        }
        if (!result.findings.empty()) results.push_back(std::move(result));
    }
    return results;
}
