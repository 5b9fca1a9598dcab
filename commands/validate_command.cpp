// SPDX-License-Identifier: MIT
#include "validate_command.hpp"

#include "host/library/private_temp.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/validate/check.hpp"
#include "host/validate/check_runner.hpp"
#include "host/validate/environment_monitor.hpp"
#include "host/validate/report.hpp"
#include "host/validate/validate_config.hpp"
#include "host/validate/waiver_hint.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>
#include <thread>

namespace {

struct Options {
    std::vector<std::string> libraries;
    Level level = Level::Standard;
    std::string only, skip;
    std::optional<uint64_t> seed;
    int jobs = 0;
    int timeoutMs = kDefaultCallLimitMs; // per entry call; a whole check gets 60 times as long
    bool inProcess = false;
    bool list = false;
    bool noConfig = false; // also for a config beside the library
    std::string json, junit, configPath;
    // child side
    std::string child, ringPath, resultPath;
};

const CommandText kText{
    "validate",
    "Runs each check in a child process of its own and reports PASS, FAIL, WARN, NOTE, SKIP,\n"
    "CRASH or TIMEOUT per check. --timeout-ms bounds each entry call; a whole check gets 60\n"
    "times as long. Exit status: 0 all ran and none failed, 1 a check failed, 2 a bad command\n"
    "line, 3 nothing could be validated or a report could not be written, 4 a check crashed\n"
    "or timed out. A library that cannot be validated is an ERROR in the reports.\n"
    "Without --config, a library's checks run with the config beside it (korvane.so:\n"
    "korvane.nqvalidate.json) when there is one; --no-config runs them with none. Every\n"
    "report names the config of each library and lists its waivers first.",
    "  nqhost validate dist/linux-x64/korvane.so dist/linux-x64/stepgrid.so\n"
    "  nqhost validate --level strict --json report.json dist/linux-x64/korvane.so\n"
    "  nqhost validate --only '^process\\.' --seed 7 dist/linux-x64/stepgrid.so\n"
    "  nqhost validate --list --level quick\n"};

// A regular expression that std::regex takes.
const CLI::Validator kRegularExpression(
    [](const std::string& pattern) -> std::string {
        try {
            const std::regex checked(pattern);
            return "";
        } catch (const std::regex_error&) {
            return "bad regular expression '" + pattern + "'";
        }
    },
    "");

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraries, "module libraries (.so or .dll)");
    app.add_option_function<std::string>(
           "--level",
           [&options](const std::string& text) {
               if (!parseLevel(text, options.level)) throw CLI::ValidationError("--level", "takes quick, standard or strict");
           },
           "quick, standard (default) or strict")
        ->check(CLI::IsMember({"quick", "standard", "strict"}));
    app.add_option("--only", options.only, "run only the checks whose id matches this regular expression")
        ->type_name("REGEX")
        ->check(kRegularExpression);
    app.add_option("--skip", options.skip, "leave out the checks whose id matches this regular expression")
        ->type_name("REGEX")
        ->check(kRegularExpression);
    addSeedOption(app, "--seed", options.seed, "run seed", "a random one, printed");
    app.add_option("--jobs", options.jobs, "checks run at a time, 1 to 256 (default: cores, at most 4)")
        ->check(wholeNumberIn("", 1, 256));
    addTimeoutOption(app, options.timeoutMs, "limit of each entry call");
    app.add_flag("--in-process", options.inProcess, "run the checks in this process, without children");
    app.add_flag("--list", options.list, "list the checks of the level and the rules watched in every call");
    addOutputOption(app, "--json", options.json, "write the report as JSON to FILE (docs/schema/validate.schema.json)");
    addOutputOption(app, "--junit-xml", options.junit, "write the report as JUnit XML to FILE");
    CLI::Option* config =
        app.add_option("--config", options.configPath, "validate every library with this config FILE")->type_name("FILE");
    app.add_flag("--no-config", options.noConfig, "validate without a config, also the one beside a library")->excludes(config);
    // The child side of a check run; nqhost starts these itself.
    app.add_option("--child", options.child)->group("");
    app.add_option("--ring", options.ringPath)->group("");
    app.add_option("--result", options.resultPath)->group("");
}

std::vector<std::string> selectChecks(const Options& options) {
    std::vector<std::string> selected;
    const std::regex only(options.only), skip(options.skip);
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        const std::string id(check->id);
        if (!options.only.empty() && !std::regex_search(id, only)) continue;
        if (!options.skip.empty() && std::regex_search(id, skip)) continue;
        selected.push_back(id);
    }
    return selected;
}

ExitStatus listChecks(const Options& options) {
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        std::printf("%-32s %-8s %.*s\n", std::string(check->id).c_str(), levelName(check->level),
                    static_cast<int>(check->description.size()), check->description.data());
    }
    std::printf("\nwatched in every entry call of every check:\n");
    for (const RuleInfo& rule : environmentRules()) std::printf("%-32s %s\n", rule.id, rule.description);
    return ExitStatus::Success;
}

// The config of every library, resolved before any check runs; the libraries and
// the configs in use are the command's inputs.
std::vector<LibraryConfig> resolveConfigs(const Options& options) {
    std::vector<LibraryConfig> configs;
    for (const std::string& library : options.libraries) {
        LibraryConfig entry{library, {}};
        std::string error;
        const ConfigChoice choice{options.configPath, options.noConfig};
        if (!resolveLibraryConfig(choice, library, entry.config, error)) throw CommandFailure(error);
        configs.push_back(std::move(entry));
    }
    return configs;
}

CheckRunSettings runSettings(const Options& options) {
    CheckRunSettings settings;
    settings.level = options.level;
    settings.seed = options.seed ? *options.seed
                                 : std::random_device{}() | (static_cast<uint64_t>(std::random_device{}()) << 32);
    settings.jobs = options.jobs != 0 ? options.jobs
                                      : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    settings.timeoutMs = options.timeoutMs;
    settings.inProcess = options.inProcess;
    return settings;
}

ExitStatus runChild(const Options& options, const ValidateConfig& config) {
    if (!isChildCheck(options.child) || options.libraries.size() != 1 || options.resultPath.empty()) {
        throw CommandFailure("--child needs a known check, one library and --result", ExitStatus::BadCommandLine);
    }
    CheckRunSettings settings;
    settings.level = options.level;
    settings.seed = options.seed.value_or(0); // the parent always gives it
    return runChildCheck({options.child, options.libraries.front(), options.ringPath, options.resultPath}, settings,
                         config);
}

// Both reports or neither: a run whose reports cannot all be written leaves none.
void writeReports(const Options& options, const RunReport& report) {
    const std::pair<const std::string*, bool (*)(const std::string&, const RunReport&, std::string&)> writers[] = {
        {&options.json, writeJsonReport}, {&options.junit, writeJunitReport}};
    for (const auto& [path, write] : writers) {
        std::string error;
        if (!path->empty() && !write(*path, report, error)) throw CommandFailure(error);
    }
}

ExitStatus statusOf(const RunReport& report, bool everyLibraryValidated) {
    if (!everyLibraryValidated || report.libraries.empty()) return ExitStatus::CouldNotDo;
    const Tally total = tally(report);
    if (total.crashed) return ExitStatus::ModuleCrashed;
    if (total.failed > 0) return ExitStatus::FailureFound;
    return total.passed > 0 ? ExitStatus::Success : ExitStatus::CouldNotDo;
}

ExitStatus run(const Options& options) {
    if (options.list) return listChecks(options);
    if (options.libraries.empty()) {
        throw CommandFailure("no library given (nqhost validate --help shows how)", ExitStatus::BadCommandLine);
    }
    RunReport report;
    report.configs = resolveConfigs(options);
    if (!options.child.empty()) return runChild(options, report.configs.front().config);
    const std::vector<std::string> selected = selectChecks(options);
    if (selected.empty()) throw CommandFailure("no check selected at level " + std::string(levelName(options.level)));
    const CheckRunSettings settings = runSettings(options);
    report.level = settings.level;
    report.seed = settings.seed;
    printHeader(stdout, report);
    const PrivateDirectory scratch("nqvalidate");
    if (!scratch.made()) throw CommandFailure(scratch.error());
    bool everyLibraryValidated = true;
    for (const auto& [library, config] : report.configs) {
        bool validated = false;
        report.libraries.push_back(validateLibrary(library, config, selected, settings, scratch.path(), validated));
        everyLibraryValidated &= validated;
    }
    printSummary(stdout, report);
    for (const std::string& hint : {waiverHint(report), realtimeHint(report)}) {
        if (!hint.empty()) std::printf("%s\n", hint.c_str());
    }
    writeReports(options, report);
    return statusOf(report, everyLibraryValidated);
}

} // namespace

int runValidate(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
