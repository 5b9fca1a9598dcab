// SPDX-License-Identifier: MIT
#include "check_runner.hpp"

#include "environment_monitor.hpp"
#include "realtime_findings.hpp"

#include "host/child/call_ring.hpp"
#include "host/child/watched_child.hpp"
#include "host/interposition/call_hooks.hpp"
#include "host/library/module_library.hpp"
#include "host/library/utf8_path.hpp"

#include "host/services/printable_text.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Loads the library and asks for its module: what every check needs.
void runPreflight(CheckContext& context) {
    ModuleProperties props{};
    if (context.library().getModuleProperties(0, &props) != 1) context.abort("the library describes no module at index 0");
    std::string error;
    if (!configFitsModule(context.config(), context.libraryPath(), props.name != nullptr ? props.name : "", error)) {
        context.abort(error);
    }
}

void (*checkFunction(const std::string& id))(CheckContext&) {
    const CheckInfo* check = findCheck(id);
    return check != nullptr ? check->run : runPreflight;
}

// Runs one check here, under the environment monitor. With a ring, in a child.
CheckResult runHere(const std::string& id, const std::string& library, const CheckRunSettings& settings,
                    const ValidateConfig& config, CallRing* ring) {
    const auto started = std::chrono::steady_clock::now();
    CheckContext context(id, library, settings.level, checkSeed(settings.seed, id), config);
    try {
        if (id != "library.load") {
            context.library(); // loaded before the monitor, so that loading is not counted
            std::string error;
            if (!installCallHooks(library, error)) context.abort(error);
        }
        EnvironmentMonitor monitor(context, ring);
        try {
            checkFunction(id)(context);
        } catch (const CheckAbort&) {
        }
        monitor.reportRealtime();
    } catch (const CheckAbort&) {
    }
    CheckResult result = context.result();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

bool readChildResult(const std::string& path, CheckResult& result) {
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    const nlohmann::json root = nlohmann::json::parse(file, nullptr, false);
    if (root.is_discarded() || !root.contains("status")) return false;
    result.status = static_cast<Status>(root["status"].get<int>());
    for (const auto& entry : root["findings"]) {
        result.findings.push_back({static_cast<Status>(entry["status"].get<int>()), entry["rule"].get<std::string>(),
                                   entry["text"].get<std::string>(), entry["waiver"].get<std::string>(),
                                   entry.value("moreLikeThis", 0), entry.value("site", std::string())});
    }
    return true;
}

// One check of one library in its child, watched for crashes and hangs.
class ChildRun {
public:
    ChildRun(std::string checkId, const std::string& library, const std::string& configPath,
             const CheckRunSettings& settings, const std::filesystem::path& scratch, int serial)
        : id(std::move(checkId)), base(scratch / ("check-" + std::to_string(serial))),
          child(childArguments(id, library, configPath, settings, base), base) {}

    // True once the result is final.
    bool poll(const CheckRunSettings& settings) {
        if (done) return true;
        const std::chrono::milliseconds limit(settings.timeoutMs);
        WatchedEnd end;
        if (!child.poll(limit, limit * 60, end)) return false;
        done = true;
        result = resultOf(end);
        result.id = id;
        result.seed = checkSeed(settings.seed, id);
        result.seconds = child.seconds();
        return true;
    }

    CheckResult result;

private:
    static std::vector<std::string> childArguments(const std::string& id, const std::string& library,
                                                   const std::string& configPath, const CheckRunSettings& settings,
                                                   const std::filesystem::path& base) {
        std::vector<std::string> arguments = {"validate", "--child", id, "--level", levelName(settings.level), "--seed",
                                              std::to_string(settings.seed), "--result", utf8FromPath(base) + ".result",
                                              library};
        // The config the parent resolved, so that the child runs with exactly that one.
        if (configPath.empty()) arguments.push_back("--no-config");
        else arguments.insert(arguments.end(), {"--config", configPath});
        return arguments;
    }

    CheckResult resultOf(const WatchedEnd& end) const {
        CheckResult fromChild;
        if (end.kind == WatchedEnd::Kind::Exited && end.code == 0 && readChildResult(utf8FromPath(base) + ".result", fromChild)) {
            return fromChild;
        }
        if (end.kind == WatchedEnd::Kind::Hung) return {id, Status::Timeout, {{Status::Timeout, id, end.reason, {}, 0, {}}}, {}, 0.0};
        std::string what = end.reason;
        if (end.kind == WatchedEnd::Kind::Exited) what = "exited with status " + std::to_string(end.code) + child.lastCalls();
        const std::string output = child.outputTail();
        return {id, Status::Crash, {{Status::Crash, id, what + (output.empty() ? "" : "; output: " + output), {}, 0, {}}}, {}, 0.0};
    }

    std::string id;
    std::filesystem::path base;
    WatchedChild child;
    bool done = false;
};

std::vector<CheckResult> runChecksHere(const std::vector<std::string>& ids, const std::string& library,
                                       const CheckRunSettings& settings, const ValidateConfig& config,
                                       RealtimeFindings& realtime, bool print) {
    std::vector<CheckResult> results;
    for (const std::string& id : ids) {
        results.push_back(runHere(id, library, settings, config, nullptr));
        realtime.take(results.back());
        if (print) printResult(stdout, results.back());
    }
    return results;
}

// Runs the checks for one library, `jobs` children at a time, printing each result in
// order; their real-time findings go to `realtime`.
std::vector<CheckResult> runChecks(const std::vector<std::string>& ids, const std::string& library,
                                   const CheckRunSettings& settings, const ValidateConfig& config,
                                   const std::filesystem::path& scratch, RealtimeFindings& realtime, bool print) {
    if (settings.inProcess) return runChecksHere(ids, library, settings, config, realtime, print);
    static int serial = 0;
    std::vector<CheckResult> results(ids.size());
    std::deque<std::pair<size_t, std::unique_ptr<ChildRun>>> running;
    size_t next = 0, printed = 0;
    std::vector<bool> done(ids.size(), false);
    while (printed < ids.size()) {
        while (next < ids.size() && running.size() < static_cast<size_t>(settings.jobs)) {
            running.emplace_back(next, std::make_unique<ChildRun>(ids[next], library, config.path, settings, scratch, serial++));
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (!it->second->poll(settings)) {
                ++it;
                continue;
            }
            results[it->first] = it->second->result;
            realtime.take(results[it->first]);
            done[it->first] = true;
            it = running.erase(it);
        }
        for (; printed < ids.size() && done[printed]; ++printed) {
            if (print) printResult(stdout, results[printed]);
        }
        if (printed < ids.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return results;
}

// Why the library cannot be validated, or nothing when its preflight passed.
std::optional<std::string> unusable(const std::string& library, const CheckRunSettings& settings,
                                    const ValidateConfig& config, const std::filesystem::path& scratch) {
    bool loadable = false;
    libraryArchitecture(library, loadable);
    std::string reason;
    if (!loadable) {
        ModuleLibrary::load(library, reason);
        return reason;
    }
    RealtimeFindings unwatched; // loading and describing make no process or event call
    const CheckResult preflight = runChecks({kPreflightCheck}, library, settings, config, scratch, unwatched, false).front();
    if (preflight.status < Status::Fail) return std::nullopt;
    return preflight.findings.empty() ? "cannot load" : preflight.findings.front().text;
}

} // namespace

LibraryReport validateLibrary(const std::string& library, const ValidateConfig& config,
                              const std::vector<std::string>& ids, const CheckRunSettings& settings,
                              const std::filesystem::path& scratch, bool& validated) {
    const std::optional<std::string> reason = unusable(library, settings, config, scratch);
    validated = !reason;
    if (reason) {
        std::fprintf(stderr, "nqhost validate: cannot validate '%s': %s\n", printableText(library).c_str(),
                     printableText(*reason).c_str());
        // One ERROR saying why, so that no report of it reads as a clean run.
        const CheckResult result{"library.load", Status::Error, {{Status::Error, "library.load", *reason, {}, 0, {}}}, std::nullopt, 0.0};
        return {library, &config, {result}, *reason};
    }
    std::printf("validate: library %s\n", printableText(library).c_str());
    RealtimeFindings realtime;
    std::vector<CheckResult> results = runChecks(ids, library, settings, config, scratch, realtime, true);
    for (CheckResult& result : realtime.results()) {
        printResult(stdout, result);
        results.push_back(std::move(result));
    }
    return {library, &config, std::move(results), {}};
}

bool isChildCheck(const std::string& id) { return id == kPreflightCheck || findCheck(id) != nullptr; }

ExitStatus runChildCheck(const ChildCheck& child, const CheckRunSettings& settings, const ValidateConfig& config) {
    // nqhost's main has already made a crash here quiet: no core file, no error box,
    // and on Win32 the exception code as exit status, which the parent reads.
    SharedRingFile ringFile(child.ringPath, false);
    const CheckResult result = runHere(child.id, child.library, settings, config, ringFile.ring());
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& finding : result.findings) {
        findings.push_back({{"status", static_cast<int>(finding.status)}, {"rule", finding.rule}, {"text", finding.text},
                            {"waiver", finding.waiver}, {"moreLikeThis", finding.moreLikeThis}, {"site", finding.site}});
    }
    std::ofstream file(pathFromUtf8(child.resultPath), std::ios::binary | std::ios::trunc);
    file << nlohmann::json{{"status", static_cast<int>(result.status)}, {"findings", findings}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return file.good() ? ExitStatus::Success : ExitStatus::CouldNotDo;
}
