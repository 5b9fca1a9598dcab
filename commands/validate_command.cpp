// SPDX-License-Identifier: MIT
#include "validate_command.hpp"

#include "host/child/call_ring.hpp"
#include "host/child/watched_child.hpp"
#include "host/interposition/call_hooks.hpp"
#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"
#include "host/library/private_temp.hpp"
#include "host/services/command_line.hpp"
#include "host/services/partial_outputs.hpp"
#include "host/services/printable_text.hpp"
#include "host/validate/check.hpp"
#include "host/validate/environment_monitor.hpp"
#include "host/validate/report.hpp"
#include "host/validate/validate_config.hpp"
#include "host/validate/waiver_hint.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

namespace {

constexpr int kCouldNotValidate = 3;
constexpr int kModuleCrashed = 4;
constexpr const char* kPreflight = "preflight"; // the child run that only loads and describes

struct Options {
    std::vector<std::string> libraries;
    Level level = Level::Standard;
    std::string only, skip;
    std::optional<uint64_t> seed;
    int jobs = 0;
    int timeoutMs = 10000; // per entry call; a whole check gets 60 times as long
    bool inProcess = false;
    bool list = false;
    bool noConfig = false; // also for a config beside the library
    std::string json, junit, configPath;
    // child side
    std::string child, ringPath, resultPath;
};

const char* const kDescription =
    "Runs each check in a child process of its own and reports PASS, FAIL, WARN, NOTE, SKIP,\n"
    "CRASH or TIMEOUT per check. --timeout-ms bounds each entry call; a whole check gets 60\n"
    "times as long. Exit status: 0 all ran and none failed, 1 a check failed, 2 a bad command\n"
    "line, 3 nothing could be validated or a report could not be written, 4 a check crashed\n"
    "or timed out. A library that cannot be validated is an ERROR in the reports.\n"
    "Without --config, a library's checks run with the config beside it (korvane.so:\n"
    "korvane.nqvalidate.json) when there is one; --no-config runs them with none. Every\n"
    "report names the config of each library and lists its waivers first.";

const char* const kExamples =
    "  nqhost validate dist/linux-x64/korvane.so dist/linux-x64/stepgrid.so\n"
    "  nqhost validate --level strict --json report.json dist/linux-x64/korvane.so\n"
    "  nqhost validate --only '^process\\.' --seed 7 dist/linux-x64/stepgrid.so\n"
    "  nqhost validate --list --level quick\n";

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraries, "module libraries (.so or .dll)");
    app.add_option_function<std::string>(
           "--level",
           [&options](const std::string& text) {
               if (!parseLevel(text, options.level)) throw CLI::ValidationError("--level", "takes quick, standard or strict");
           },
           "quick, standard (default) or strict")
        ->check(CLI::IsMember({"quick", "standard", "strict"}));
    app.add_option("--only", options.only, "run only the checks whose id matches this regular expression")->type_name("REGEX");
    app.add_option("--skip", options.skip, "leave out the checks whose id matches this regular expression")->type_name("REGEX");
    app.add_option_function<uint64_t>(
           "--seed", [&options](uint64_t seed) { options.seed = seed; },
           "run seed, a non-negative integer (default: a random one, printed)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--jobs", options.jobs, "checks run at a time, 1 to 256 (default: cores, at most 4)")
        ->check(CLI::Range(1, 256));
    app.add_option("--timeout-ms", options.timeoutMs, "limit of each entry call in ms, 1 to 3600000 (default 10000)")
        ->check(CLI::Range(1, 3600000));
    app.add_flag("--in-process", options.inProcess, "run the checks in this process, without children");
    app.add_flag("--list", options.list, "list the checks of the level and the rules watched in every call");
    app.add_option("--json", options.json, "write the report as JSON to FILE (docs/schema/validate.schema.json)")
        ->type_name("FILE");
    app.add_option("--junit-xml", options.junit, "write the report as JUnit XML to FILE")->type_name("FILE");
    CLI::Option* config =
        app.add_option("--config", options.configPath, "validate every library with this config FILE")->type_name("FILE");
    app.add_flag("--no-config", options.noConfig, "validate without a config, also the one beside a library")->excludes(config);
    // The child side of a check run; nqhost starts these itself.
    app.add_option("--child", options.child)->group("");
    app.add_option("--ring", options.ringPath)->group("");
    app.add_option("--result", options.resultPath)->group("");
}

// A bad command line found after parsing: one line, exit status 2.
int usageError(const std::string& message) {
    std::fprintf(stderr, "nqhost validate: %s\n", printableText(message).c_str());
    return kBadCommandLine;
}

bool regexOk(const std::string& pattern) {
    try {
        std::regex checked(pattern);
        return true;
    } catch (const std::regex_error&) {
        return false;
    }
}

std::vector<const CheckInfo*> selectChecks(const Options& options) {
    std::vector<const CheckInfo*> selected;
    const std::regex only(options.only.empty() ? "" : options.only), skip(options.skip.empty() ? "" : options.skip);
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        const std::string id(check->id);
        if (!options.only.empty() && !std::regex_search(id, only)) continue;
        if (!options.skip.empty() && std::regex_search(id, skip)) continue;
        selected.push_back(check);
    }
    return selected;
}

int listChecks(const Options& options) {
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        std::printf("%-32s %-8s %.*s\n", std::string(check->id).c_str(), levelName(check->level),
                    static_cast<int>(check->description.size()), check->description.data());
    }
    std::printf("\nwatched in every entry call of every check:\n");
    for (const RuleInfo& rule : environmentRules()) std::printf("%-32s %s\n", rule.id, rule.description);
    return 0;
}

// Loads the library and asks for its module: what every check needs.
void runPreflight(CheckContext& context) {
    ModuleProperties props{};
    if (context.library().getModuleProperties(0, &props) != 1) context.abort("the library describes no module at index 0");
}


// Runs one check here, under the environment monitor. With a ring, in a child.
CheckResult runHere(const std::string& id, void (*run)(CheckContext&), const std::string& library, Level level,
                    uint64_t runSeed, const ValidateConfig& config, CallRing* ring) {
    const auto started = std::chrono::steady_clock::now();
    CheckContext context(id, library, level, checkSeed(runSeed, id), config);
    try {
        if (id != "library.load") {
            context.library(); // loaded before the monitor, so that loading is not counted
            std::string error;
            if (!installCallHooks(library, error)) context.abort(error);
        }
        EnvironmentMonitor monitor(context, ring);
        run(context);
    } catch (const CheckAbort&) {
    }
    CheckResult result = context.result();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}


int runChild(const Options& options, const ValidateConfig& config) {
    const CheckInfo* check = findCheck(options.child);
    const bool preflight = options.child == kPreflight;
    if ((check == nullptr && !preflight) || options.libraries.size() != 1 || options.resultPath.empty()) {
        return usageError("--child needs a known check, one library and --result");
    }
    // nqhost's main has already made a crash here quiet: no core file, no error box,
    // and on Win32 the exception code as exit status, which the parent reads.
    SharedRingFile ringFile(options.ringPath, false);
    void (*const run)(CheckContext&) = preflight ? runPreflight : check->run;
    const CheckResult result = runHere(options.child, run, options.libraries.front(),
                                       options.level, options.seed.value_or(0), config, ringFile.ring());
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& finding : result.findings) {
        findings.push_back({{"status", static_cast<int>(finding.status)}, {"rule", finding.rule}, {"text", finding.text},
                            {"waiver", finding.waiver}, {"moreLikeThis", finding.moreLikeThis}});
    }
    std::ofstream file(options.resultPath, std::ios::binary | std::ios::trunc);
    file << nlohmann::json{{"status", static_cast<int>(result.status)}, {"findings", findings}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
    return file.good() ? 0 : kCouldNotValidate;
}

bool readChildResult(const std::string& path, CheckResult& result) {
    std::ifstream file(path, std::ios::binary);
    const nlohmann::json root = nlohmann::json::parse(file, nullptr, false);
    if (root.is_discarded() || !root.contains("status")) return false;
    result.status = static_cast<Status>(root["status"].get<int>());
    for (const auto& entry : root["findings"]) {
        result.findings.push_back({static_cast<Status>(entry["status"].get<int>()), entry["rule"].get<std::string>(),
                                   entry["text"].get<std::string>(), entry["waiver"].get<std::string>(),
                                   entry.value("moreLikeThis", 0)});
    }
    return true;
}

// One check of one library in its child, watched for crashes and hangs.
class ChildRun {
public:
    ChildRun(std::string checkId, const std::string& library, const std::string& configPath, const Options& options,
             const std::filesystem::path& scratch, int serial)
        : id(std::move(checkId)), base(scratch / ("check-" + std::to_string(serial))),
          child(childArguments(id, library, configPath, options, base), base) {}

    // True once the result is final.
    bool poll(const Options& options) {
        if (done) return true;
        const std::chrono::milliseconds limit(options.timeoutMs);
        WatchedEnd end;
        if (!child.poll(limit, limit * 60, end)) return false;
        done = true;
        CheckResult fromChild;
        if (end.kind == WatchedEnd::Kind::Exited && end.code == 0 && readChildResult(base.string() + ".result", fromChild)) {
            result = fromChild;
        } else if (end.kind == WatchedEnd::Kind::Hung) {
            result.status = Status::Timeout;
            result.findings = {{Status::Timeout, id, end.reason, {}}};
        } else {
            std::string what = end.reason;
            if (end.kind == WatchedEnd::Kind::Exited) what = "exited with status " + std::to_string(end.code) + child.lastCalls();
            const std::string output = child.outputTail();
            result.status = Status::Crash;
            result.findings = {{Status::Crash, id, what + (output.empty() ? "" : "; output: " + output), {}}};
        }
        result.id = id;
        result.seed = checkSeed(options.seed.value_or(0), id);
        result.seconds = child.seconds();
        return true;
    }

    CheckResult result;

private:
    static std::vector<std::string> childArguments(const std::string& id, const std::string& library,
                                                   const std::string& configPath, const Options& options,
                                                   const std::filesystem::path& base) {
        std::vector<std::string> arguments = {"validate", "--child", id, "--level", levelName(options.level), "--seed",
                                              std::to_string(options.seed.value_or(0)), "--result",
                                              base.string() + ".result", library};
        // The config the parent resolved, so that the child runs with exactly that one.
        if (configPath.empty()) arguments.push_back("--no-config");
        else arguments.insert(arguments.end(), {"--config", configPath});
        return arguments;
    }

    std::string id;
    std::filesystem::path base;
    WatchedChild child;
    bool done = false;
};

// The report of a library that could not be validated: one ERROR saying why, so that
// no report of it reads as a clean run.
LibraryReport unvalidated(const std::string& library, const ValidateConfig& config, const std::string& reason) {
    const CheckResult result{"library.load", Status::Error, {{Status::Error, "library.load", reason, {}}}, std::nullopt, 0.0};
    return {library, &config, {result}, reason};
}

// Runs the checks for one library, `jobs` children at a time, printing each result.
std::vector<CheckResult> runChecks(const std::vector<std::string>& ids, const std::string& library, const Options& options,
                                   const ValidateConfig& config, const std::filesystem::path& scratch, bool print) {
    std::vector<CheckResult> results(ids.size());
    if (options.inProcess) {
        for (size_t i = 0; i < ids.size(); ++i) {
            const CheckInfo* check = findCheck(ids[i]);
            results[i] = runHere(ids[i], check != nullptr ? check->run : runPreflight, library, options.level,
                                 options.seed.value_or(0), config, nullptr);
            if (print) printResult(stdout, results[i]);
        }
        return results;
    }
    static int serial = 0;
    std::deque<std::pair<size_t, std::unique_ptr<ChildRun>>> running;
    size_t next = 0, printed = 0;
    std::vector<bool> done(ids.size(), false);
    while (printed < ids.size()) {
        while (next < ids.size() && running.size() < static_cast<size_t>(options.jobs)) {
            running.emplace_back(next, std::make_unique<ChildRun>(ids[next], library, config.path, options, scratch, serial++));
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (it->second->poll(options)) {
                results[it->first] = it->second->result;
                done[it->first] = true;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        while (printed < ids.size() && done[printed]) {
            if (print) printResult(stdout, results[printed]);
            ++printed;
        }
        if (printed < ids.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return results;
}

int validate(Options& options) {
    for (const std::string* pattern : {&options.only, &options.skip}) {
        if (!regexOk(*pattern)) return usageError("bad regular expression '" + *pattern + "'");
    }
    if (options.list) return listChecks(options);
    if (options.libraries.empty()) return usageError("no library given (nqhost validate --help shows how)");
    RunReport report;
    std::string error;
    for (const std::string& library : options.libraries) {
        LibraryConfig entry{library, {}};
        const ConfigChoice choice{options.configPath, options.noConfig, options.child == kPreflight || options.inProcess};
        if (!resolveLibraryConfig(choice, library, entry.config, error)) {
            std::fprintf(stderr, "nqhost validate: %s\n", printableText(error).c_str());
            return kCouldNotValidate;
        }
        report.configs.push_back(std::move(entry));
    }
    if (!options.child.empty()) return runChild(options, report.configs.front().config);
    const std::vector<const CheckInfo*> selected = selectChecks(options);
    if (selected.empty()) {
        std::fprintf(stderr, "nqhost validate: no check selected at level %s\n", levelName(options.level));
        return kCouldNotValidate;
    }
    if (!options.seed) options.seed = std::random_device{}() | (static_cast<uint64_t>(std::random_device{}()) << 32);
    if (options.jobs == 0) options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));

    report.level = options.level;
    report.seed = *options.seed;
    printHeader(stdout, report);
    const PrivateDirectory scratchDirectory("nqvalidate");
    if (!scratchDirectory.made()) {
        std::fprintf(stderr, "nqhost validate: %s\n", scratchDirectory.error().c_str());
        return kCouldNotValidate;
    }
    const std::filesystem::path& scratch = scratchDirectory.path();
    int status = 0;
    for (const auto& [library, config] : report.configs) {
        bool loadable = false;
        libraryArchitecture(library, loadable);
        const CheckResult preflight =
            loadable ? runChecks({kPreflight}, library, options, config, scratch, false).front() : CheckResult{};
        if (!loadable || preflight.status >= Status::Fail) {
            std::string reason;
            if (!loadable) ModuleLibrary::load(library, reason);
            else reason = preflight.findings.empty() ? "cannot load" : preflight.findings.front().text;
            std::fprintf(stderr, "nqhost validate: cannot validate '%s': %s\n", printableText(library).c_str(),
                         printableText(reason).c_str());
            report.libraries.push_back(unvalidated(library, config, reason));
            status = kCouldNotValidate;
            continue;
        }
        std::printf("validate: library %s\n", printableText(library).c_str());
        std::vector<std::string> ids;
        for (const CheckInfo* check : selected) ids.emplace_back(check->id);
        report.libraries.push_back({library, &config, runChecks(ids, library, options, config, scratch, true), {}});
    }
    printSummary(stdout, report);
    if (const std::string hint = waiverHint(report); !hint.empty()) std::printf("%s\n", hint.c_str());
    const std::pair<const std::string*, bool (*)(const std::string&, const RunReport&, std::string&)> writers[] = {
        {&options.json, writeJsonReport}, {&options.junit, writeJunitReport}};
    for (const auto& [path, write] : writers) {
        if (path->empty()) continue;
        if (!write(*path, report, error)) {
            std::fprintf(stderr, "nqhost validate: %s\n", printableText(error).c_str());
            removePartialOutputs(); // a run whose reports cannot all be written leaves none
            return kCouldNotValidate;
        }
    }
    if (status == kCouldNotValidate || report.libraries.empty()) return kCouldNotValidate;
    const Tally total = tally(report);
    if (total.crashed) return kModuleCrashed;
    if (total.failed > 0) return 1;
    return total.passed > 0 ? 0 : kCouldNotValidate;
}

} // namespace

int runValidate(int argc, char** argv) {
    Options options;
    CLI::App app{kDescription, "nqhost validate"};
    addOptions(app, options);
    finishParser(app, kExamples);
    return runCommand(app, argc, argv, [&] { return validate(options); });
}
