#include "validate_command.hpp"

#include "call_ring.hpp"
#include "check.hpp"
#include "child_process.hpp"
#include "environment_monitor.hpp"
#include "module_library.hpp"
#include "printable_text.hpp"
#include "realtime_hooks.hpp"
#include "partial_outputs.hpp"
#include "report.hpp"
#include "validate_config.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

constexpr int kCouldNotValidate = 3;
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
    std::string json, junit, configPath;
    // child side
    std::string child, ringPath, resultPath;
};

const char* const kUsage =
    "usage: nqhost validate LIB... [--level quick|standard|strict] [--only REGEX] [--skip REGEX]\n"
    "                       [--seed N] [--jobs N] [--timeout-ms N] [--in-process]\n"
    "                       [--json FILE] [--junit-xml FILE] [--config FILE]\n"
    "       nqhost validate --list [--level L]\n"
    "Runs each check in a child process of its own and reports PASS, FAIL, WARN, NOTE, SKIP,\n"
    "CRASH or TIMEOUT per check. --timeout-ms bounds each entry call (default 10000); a whole\n"
    "check gets 60 times as long. Exit status: 0 all ran and none failed, 1 a check failed,\n"
    "2 a check crashed or timed out, 3 nothing could be validated or a report could not be\n"
    "written. A library that cannot be validated is an ERROR in the reports.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "nqhost validate: %s\n%s", printableText(message).c_str(), kUsage);
    return kCouldNotValidate;
}

bool parseCount(const char* text, uint64_t& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0' && text[0] != '-';
}

// Empty on success, otherwise the complaint.
std::string parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto take = [&](std::string& target) {
            if (value == nullptr) return false;
            target = value;
            ++i;
            return true;
        };
        uint64_t number = 0;
        if (argument == "--list") options.list = true;
        else if (argument == "--in-process") options.inProcess = true;
        else if (argument == "--level") {
            std::string text;
            if (!take(text) || !parseLevel(text, options.level)) return "--level takes quick, standard or strict";
        } else if (argument == "--only") {
            if (!take(options.only)) return "--only takes a regular expression";
        } else if (argument == "--skip") {
            if (!take(options.skip)) return "--skip takes a regular expression";
        } else if (argument == "--seed") {
            if (!parseCount(value, number)) return "--seed takes a non-negative integer";
            options.seed = number, ++i;
        } else if (argument == "--jobs") {
            if (!parseCount(value, number) || number < 1 || number > 256) return "--jobs takes 1 to 256";
            options.jobs = static_cast<int>(number), ++i;
        } else if (argument == "--timeout-ms") {
            if (!parseCount(value, number) || number < 1 || number > 3600000) return "--timeout-ms takes 1 to 3600000";
            options.timeoutMs = static_cast<int>(number), ++i;
        } else if (argument == "--json") {
            if (!take(options.json)) return "--json takes a file";
        } else if (argument == "--junit-xml") {
            if (!take(options.junit)) return "--junit-xml takes a file";
        } else if (argument == "--config") {
            if (!take(options.configPath)) return "--config takes a file";
        } else if (argument == "--child") {
            if (!take(options.child)) return "--child takes a check id";
        } else if (argument == "--ring") {
            if (!take(options.ringPath)) return "--ring takes a file";
        } else if (argument == "--result") {
            if (!take(options.resultPath)) return "--result takes a file";
        } else if (argument.rfind("--", 0) == 0) {
            return "unknown option '" + argument + "'";
        } else {
            options.libraries.push_back(argument);
        }
    }
    return {};
}

// Compiles the pattern only to learn whether it throws. selectChecks compiles the same patterns
// without a guard, so validate has to call this first.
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
    // An empty pattern is compiled but not used: the loop tests the option text first, so no
    // --only keeps every check and no --skip drops none.
    const std::regex only(options.only.empty() ? "" : options.only), skip(options.skip.empty() ? "" : options.skip);
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        const std::string id(check->id);
        // The search matches anywhere in the id unless the pattern is anchored. An id that matches
        // both --only and --skip is left out.
        if (!options.only.empty() && !std::regex_search(id, only)) continue;
        if (!options.skip.empty() && std::regex_search(id, skip)) continue;
        selected.push_back(check);
    }
    return selected;
}

int listChecks(const Options& options) {
    for (const CheckInfo* check : checksAtLevel(options.level)) {
        // The description is printed with an explicit length, so it does not have to end in a null
        // character.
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
            if (!installRealtimeHooks(library, error)) context.abort(error);
        }
        EnvironmentMonitor monitor(context, ring);
        run(context);
    } catch (const CheckAbort&) {
    }
    CheckResult result = context.result();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

#if defined(_WIN32)
// Ends the child with the exception code as its exit status, before any debugger
// or error box can take over; the parent reads the code from the exit status.
LONG WINAPI lastChance(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

int runChild(const Options& options, const ValidateConfig& config) {
    const CheckInfo* check = findCheck(options.child);
    const bool preflight = options.child == kPreflight;
    if ((check == nullptr && !preflight) || options.libraries.size() != 1 || options.resultPath.empty()) {
        return usageError("--child needs a known check, one library and --result");
    }
    SharedRingFile ringFile(options.ringPath, false);
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(lastChance);
#else
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    const CheckResult result = runHere(options.child, preflight ? runPreflight : check->run, options.libraries.front(),
                                       options.level, options.seed.value_or(0), config, ringFile.ring());
    nlohmann::json findings = nlohmann::json::array();
    for (const Finding& finding : result.findings) {
        findings.push_back({{"status", static_cast<int>(finding.status)}, {"rule", finding.rule}, {"text", finding.text},
                            {"waiver", finding.waiver}});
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
                                   entry["text"].get<std::string>(), entry["waiver"].get<std::string>()});
    }
    return true;
}

std::string crashName(uint32_t code) {
#if defined(_WIN32)
    char text[64];
    const char* name = code == 0xC0000005u ? " access violation" : code == 0xC00000FDu ? " stack overflow"
                     : code == 0xC0000094u ? " integer divide by zero" : code == 0xC000001Du ? " illegal instruction" : "";
    std::snprintf(text, sizeof text, "exception 0x%08X%s", code, name);
    return text;
#else
    const char* name = strsignal(static_cast<int>(code));
    return "signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : "");
#endif
}

std::string outputTail(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (text.size() > 300) text = "..." + text.substr(text.size() - 300);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// One check of one library in its child, watched for crashes and hangs.
class ChildRun {
public:
    ChildRun(std::string checkId, const std::string& library, const Options& options, const std::filesystem::path& scratch,
             int serial)
        : id(std::move(checkId)), base(scratch / ("check-" + std::to_string(serial))), ringFile(base.string() + ".ring", true),
          started(std::chrono::steady_clock::now()), lastProgress(started) {
        std::vector<std::string> arguments = {"validate", "--child", id, "--level", levelName(options.level), "--seed",
                                              std::to_string(options.seed.value_or(0)), "--ring", base.string() + ".ring",
                                              "--result", base.string() + ".result", library};
        if (!options.configPath.empty()) arguments.insert(arguments.end(), {"--config", options.configPath});
        std::string error;
        if (ringFile.ring() == nullptr) error = "cannot map '" + base.string() + ".ring'";
        else if (ChildProcess::spawn(arguments, base.string() + ".out", child, error)) running = true;
        if (!running) result = {id, Status::Crash, {{Status::Crash, id, error, {}}}, 0, 0.0};
    }

    // True once the result is final.
    bool poll(const Options& options) {
        if (!running) return true;
        ChildExit exit;
        const auto now = std::chrono::steady_clock::now();
        if (child.poll(exit)) return finish(exit, now), true;
        CallRing& ring = *ringFile.ring();
        const uint32_t serial = __atomic_load_n(&ring.callSerial, __ATOMIC_ACQUIRE);
        const bool inCall = __atomic_load_n(&ring.moduleDepth, __ATOMIC_ACQUIRE) > 0;
        if (serial != lastSerial || !inCall) lastSerial = serial, lastProgress = now;
        const auto limit = std::chrono::milliseconds(options.timeoutMs);
        std::string reason;
        if (inCall && now - lastProgress > limit) reason = "an entry call took longer than " + std::to_string(options.timeoutMs) + " ms";
        else if (now - started > limit * 60) reason = "the check took longer than " + std::to_string(options.timeoutMs * 60) + " ms";
        if (reason.empty()) return false;
        child.kill();
        while (!child.poll(exit)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = {id, Status::Timeout, {{Status::Timeout, id, reason + lastCalls(), {}}}, 0, seconds(now)};
        running = false;
        return true;
    }

    CheckResult result;

private:
    double seconds(std::chrono::steady_clock::time_point now) const {
        return std::chrono::duration<double>(now - started).count();
    }

    std::string lastCalls() const {
        std::string text = "; last calls:";
        for (const RingEntry& entry : ringFile.ring()->last(8)) text += " | " + describeCall(entry);
        return text;
    }

    void finish(const ChildExit& exit, std::chrono::steady_clock::time_point now) {
        running = false;
        CheckResult fromChild;
        if (exit.kind == ChildExit::Kind::Exited && exit.code == 0 && readChildResult(base.string() + ".result", fromChild)) {
            result = fromChild;
        } else {
            const std::string what = exit.kind == ChildExit::Kind::Crashed ? "crashed with " + crashName(exit.code)
                                                                           : "exited with status " + std::to_string(exit.code);
            const std::string output = outputTail(base.string() + ".out");
            result.status = Status::Crash;
            result.findings = {{Status::Crash, id, what + lastCalls() + (output.empty() ? "" : "; output: " + output), {}}};
        }
        result.id = id;
        result.seconds = seconds(now);
    }

    std::string id;
    std::filesystem::path base;
    SharedRingFile ringFile;
    ChildProcess child;
    bool running = false;
    std::chrono::steady_clock::time_point started, lastProgress;
    uint32_t lastSerial = 0;
};

// The report of a library that could not be validated: one ERROR saying why, so that
// no report of it reads as a clean run.
LibraryReport unvalidated(const std::string& library, const std::string& reason) {
    const CheckResult result{"library.load", Status::Error, {{Status::Error, "library.load", reason, {}}}, 0, 0.0};
    return {library, {result}, reason};
}

std::filesystem::path makeScratch() {
    std::random_device entropy;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("nqvalidate-" + std::to_string(entropy()) + std::to_string(entropy()));
    std::filesystem::create_directories(path);
    return path;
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
            running.emplace_back(next, std::make_unique<ChildRun>(ids[next], library, options, scratch, serial++));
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

} // namespace

int runValidate(int argc, char** argv) {
    Options options;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (const std::string complaint = parseOptions(argc, argv, options); !complaint.empty()) return usageError(complaint);
    for (const std::string* pattern : {&options.only, &options.skip}) {
        if (!regexOk(*pattern)) return usageError("bad regular expression '" + *pattern + "'");
    }
    if (options.list) return listChecks(options);
    ValidateConfig config;
    std::string error;
    if (!options.configPath.empty() && !loadConfig(options.configPath, config, error)) {
        std::fprintf(stderr, "nqhost validate: %s\n", printableText(error).c_str());
        return kCouldNotValidate;
    }
    if (!options.child.empty()) return runChild(options, config);
    if (options.libraries.empty()) return usageError("no library given");
    const std::vector<const CheckInfo*> selected = selectChecks(options);
    if (selected.empty()) return usageError("no check selected at level " + std::string(levelName(options.level)));
    if (!options.seed) options.seed = std::random_device{}() | (static_cast<uint64_t>(std::random_device{}()) << 32);
    if (options.jobs == 0) options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));

    RunReport report;
    report.level = options.level;
    report.seed = *options.seed;
    report.config = &config;
    printHeader(stdout, report);
    const std::filesystem::path scratch = makeScratch();
    int status = 0;
    for (const std::string& library : options.libraries) {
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
            report.libraries.push_back(unvalidated(library, reason));
            status = kCouldNotValidate;
            continue;
        }
        std::printf("validate: library %s\n", printableText(library).c_str());
        std::vector<std::string> ids;
        for (const CheckInfo* check : selected) ids.emplace_back(check->id);
        report.libraries.push_back({library, runChecks(ids, library, options, config, scratch, true), {}});
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    printSummary(stdout, report);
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
    if (total.crashed) return 2;
    if (total.failed > 0) return 1;
    return total.passed > 0 ? 0 : kCouldNotValidate;
}
