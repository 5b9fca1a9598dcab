// SPDX-License-Identifier: MIT
#include "fuzz_command.hpp"

#include "crash_report.hpp"

#include "fuzz/engine/fuzz_bytes.hpp"
#include "fuzz/engine/sequence_runner.hpp"
#include "host/child/call_ring.hpp"
#include "host/child/preflight.hpp"
#include "host/child/watched_child.hpp"
#include "host/library/module_library.hpp"
#include "host/library/private_temp.hpp"
#include "host/library/utf8_path.hpp"

#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/exit_status.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kLargestCount = std::numeric_limits<uint64_t>::max(); // of sequences and failures
constexpr int32_t kMostJobs = 256;
constexpr double kLongestDuration = 7 * 24 * 3600.0; // a week; longer runs are resumed with a later --seed

struct Options {
    std::string library;
    uint64_t runs = 1000;
    std::optional<double> durationSeconds;
    int32_t jobs = 1;
    uint64_t failureLimit = 1;
    std::optional<uint64_t> firstSeed; // 1 when not given
    std::optional<uint64_t> reproduce;
    int timeoutMs = 10000;
    // a job's own process
    int32_t worker = -1;
    std::string ringPath, resultPath;
};

const char* const kDescription =
    "Runs seeded sequences of up to 256 host actions against a module library and holds every step\n"
    "to the output oracles and the module's reference model. A failing sequence prints its seed.\n"
    "Each job runs in a process of its own; a crash or hang prints the seed, the last calls and the summary.\n"
    "Exit status: 0 all passed, 1 a sequence failed, 2 a bad command line, 3 nothing could be tested\n"
    "(the library does not load or makes no module), 4 the module crashed or hung.";

const char* const kExamples = "  nqhost fuzz dist/linux-x64/korvane.so --runs 10000 --jobs 4\n"
                              "  nqhost fuzz dist/linux-x64/korvane.so --reproduce 1234\n"
                              "  nqhost fuzz dist/linux-x64-asan/stepgrid.so --duration 1h --jobs 8\n";

std::string rangeText(uint64_t low, uint64_t high) { return std::to_string(low) + " to " + std::to_string(high); }

// An option taking a whole number from `low` to `high`, in decimal digits alone;
// anything else is a bad command line that says the range.
template <class Target>
CLI::Option* addWholeNumber(CLI::App& app, const std::string& name, Target& target, uint64_t low, uint64_t high,
                            const std::string& help) {
    const auto store = [&target, name, low, high](const std::string& text) {
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
            throw CLI::ValidationError(name, "'" + text + "' is not a whole number from " + rangeText(low, high));
        }
        target = static_cast<Target>(value);
    };
    return app.add_option_function<std::string>(name, store, help)->type_name("N");
}

// Seconds, or a number with the unit s, m or h; above 0 and at most a week.
double durationOf(const std::string& given) {
    std::string text = given;
    double scale = 1.0;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        scale = text.back() == 'h' ? 3600.0 : text.back() == 'm' ? 60.0 : 1.0;
        text.pop_back();
    }
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end) * scale;
    if (text.empty() || *end != '\0' || !(seconds > 0.0 && seconds <= kLongestDuration)) {
        throw CLI::ValidationError("--duration", "'" + given + "' is not a time above 0 and up to 168h (a week): "
                                                 "give seconds, or a number with s, m or h (90s, 10m, 1h)");
    }
    return seconds;
}

// Seconds as a job's --duration, read back to the same value.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", seconds);
    return text;
}

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.library, "module library (.so or .dll)")->required();
    CLI::Option* runs = addWholeNumber(app, "--runs", options.runs, 1, kLargestCount,
                                       "sequences to run, " + rangeText(1, kLargestCount) +
                                           " (default 1000); sequence i has seed S + i");
    CLI::Option* duration = app.add_option_function<std::string>(
                                   "--duration", [&options](const std::string& text) { options.durationSeconds = durationOf(text); },
                                   "run for this long instead, above 0 and up to 168h (a week): seconds, or 90s, 10m, 1h; "
                                   "each job runs at least one sequence")
                                ->type_name("TIME")
                                ->excludes(runs);
    CLI::Option* jobs = addWholeNumber(app, "--jobs", options.jobs, 1, kMostJobs,
                                       "parallel jobs, each in a process of its own, " + rangeText(1, kMostJobs) +
                                           " (default 1)");
    CLI::Option* limit = addWholeNumber(app, "--limit", options.failureLimit, 1, kLargestCount,
                                        "stop after this many failing sequences, " + rangeText(1, kLargestCount) +
                                            " (default 1)");
    CLI::Option* seed = addSeedOption(app, "--seed", options.firstSeed, "seed S of the first sequence", "1");
    addTimeoutOption(app, options.timeoutMs, "longest a single call into the module may take");
    addSeedOption(app, "--reproduce", options.reproduce, "replay the sequence of this seed with a trace of every step", "")
        ->excludes(runs)
        ->excludes(duration)
        ->excludes(jobs)
        ->excludes(limit)
        ->excludes(seed);
    // The side of one job; the command starts these itself.
    app.add_option("--worker", options.worker)->group("");
    app.add_option("--ring", options.ringPath)->group("");
    app.add_option("--result", options.resultPath)->group("");
}

// Loads the library, describes its module and makes one instance in a child first,
// so that a library that crashes or hangs there ends the command with its reason.
void requireUsable(const Options& options) {
    const Preflight preflight = preflightInChild(options.library, options.timeoutMs);
    if (preflight.outcome == Preflight::Outcome::Crashed) {
        throw CommandFailure("'" + options.library + "': " + preflight.reason, exitCode(ExitStatus::ModuleCrashed));
    }
    if (preflight.outcome == Preflight::Outcome::Unusable) {
        throw CommandFailure("nothing could be tested: " + preflight.reason, exitCode(ExitStatus::CouldNotDo));
    }
}

std::unique_ptr<ModuleLibrary> loadLibrary(const Options& options) {
    std::string error;
    auto library = ModuleLibrary::load(options.library, error);
    if (library == nullptr) throw CommandFailure(error, exitCode(ExitStatus::CouldNotDo));
    return library;
}

int reproduce(const Options& options) {
    requireUsable(options);
    reportModuleCrashes();
    const auto library = loadLibrary(options);
    const unsigned long long seed = *options.reproduce;
    const SequenceOutcome outcome = runBytes(*library, seededBytes(seed), stdout);
    if (outcome.passed) {
        std::printf("seed %llu: passed, %d steps\n", seed, outcome.steps);
        return exitCode(ExitStatus::Success);
    }
    std::printf("seed %llu: FAILED at %s\n", seed, outcome.failure.c_str());
    return exitCode(ExitStatus::FailureFound);
}

// One job in its own process: sequences worker, worker + jobs, ... Its progress and
// the sequence under way are in the call ring its parent watches; each failure is
// a line "SEED TEXT" of the result file.
int runWorker(const Options& options) {
    SharedRingFile ringFile(options.ringPath, false);
    CallRing* ring = ringFile.ring();
    const int couldNotDo = exitCode(ExitStatus::CouldNotDo);
    if (ring == nullptr) throw CommandFailure("cannot map '" + options.ringPath + "'", couldNotDo);
    std::FILE* result = openFileUtf8(options.resultPath, "wb");
    if (result == nullptr) throw CommandFailure("cannot write '" + options.resultPath + "'", couldNotDo);
    const auto library = loadLibrary(options);
    CallRecorder recorder(*ring);
    setBoundaryObserver(&recorder);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const uint64_t firstIndex = static_cast<uint64_t>(options.worker);
    uint64_t failures = 0;
    for (uint64_t index = firstIndex;; index += static_cast<uint64_t>(options.jobs)) {
        if (failures >= options.failureLimit || __atomic_load_n(&ring->stopAsked, __ATOMIC_ACQUIRE) != 0) break;
        if (options.durationSeconds) {
            // However short the time, each job runs its first sequence.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (index != firstIndex && elapsed >= *options.durationSeconds) break;
        } else if (index >= options.runs) {
            break;
        }
        const uint64_t seed = options.firstSeed.value_or(1) + index;
        ring->task = seed;
        const SequenceOutcome outcome = runBytes(*library, seededBytes(seed));
        ++ring->tasksDone;
        ring->stepsDone += static_cast<uint64_t>(outcome.steps);
        ring->checksDone += static_cast<uint64_t>(outcome.referenceChecks);
        if (!outcome.passed) {
            ++failures;
            std::string text = outcome.failure;
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::fprintf(result, "%llu %s\n", static_cast<unsigned long long>(seed), text.c_str());
            std::fflush(result);
        }
    }
    setBoundaryObserver(nullptr);
    return std::fclose(result) == 0 ? exitCode(ExitStatus::Success) : couldNotDo;
}

struct Failure {
    uint64_t seed;
    std::string text;
};

std::vector<Failure> readFailures(const std::string& path) {
    std::vector<Failure> failures;
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        failures.push_back({std::strtoull(line.c_str(), nullptr, 10), line.substr(space + 1)});
    }
    return failures;
}

struct Job {
    std::filesystem::path base;
    std::unique_ptr<WatchedChild> child;
    bool ended = false;
};

// Each job is a process of its own: a crash or hang takes only that job, and the
// filter's tables, shared by every instance of a loaded library, are never raced on.
std::vector<Job> startJobs(const Options& options, const std::filesystem::path& scratch) {
    std::vector<Job> jobs(static_cast<size_t>(options.jobs));
    for (int32_t j = 0; j < options.jobs; ++j) {
        Job& job = jobs[static_cast<size_t>(j)];
        job.base = scratch / ("job-" + std::to_string(j));
        std::vector<std::string> arguments = {"fuzz", options.library, "--worker", std::to_string(j), "--jobs",
                                              std::to_string(options.jobs), "--seed", std::to_string(options.firstSeed.value_or(1)),
                                              "--limit", std::to_string(options.failureLimit), "--result",
                                              utf8FromPath(job.base) + ".result"};
        if (options.durationSeconds) arguments.insert(arguments.end(), {"--duration", secondsText(*options.durationSeconds)});
        else arguments.insert(arguments.end(), {"--runs", std::to_string(options.runs)});
        job.child = std::make_unique<WatchedChild>(arguments, job.base);
    }
    return jobs;
}

struct Tally {
    std::vector<Failure> failures, crashes;
    uint64_t sequences = 0, steps = 0, referenceSamples = 0;
    std::string nothingTested; // the output of a job that could test nothing
};

// Adds what an ended job did to the tally.
void collect(Job& job, const WatchedEnd& end, Tally& tally) {
    const CallRing* ring = job.child->ring();
    tally.sequences += ring->tasksDone;
    tally.steps += ring->stepsDone;
    tally.referenceSamples += ring->checksDone;
    for (Failure& failure : readFailures(utf8FromPath(job.base) + ".result")) tally.failures.push_back(std::move(failure));
    if (end.kind == WatchedEnd::Kind::Exited && end.code == static_cast<uint32_t>(exitCode(ExitStatus::Success))) return;
    if (end.kind == WatchedEnd::Kind::Exited && end.code == static_cast<uint32_t>(exitCode(ExitStatus::CouldNotDo))) {
        tally.nothingTested = job.child->outputTail();
        return;
    }
    std::string reason = end.reason;
    if (end.kind == WatchedEnd::Kind::Exited) reason = "exited with status " + std::to_string(end.code) + job.child->lastCalls();
    const std::string output = job.child->outputTail();
    if (!output.empty()) reason += "; output: " + output;
    tally.crashes.push_back({ring->task, reason});
    ++tally.sequences;
}

// Watches the jobs until each has ended, asking the rest to stop once the failure
// limit is reached.
Tally watchJobs(const Options& options, std::vector<Job>& jobs) {
    Tally tally;
    for (size_t ended = 0; ended < jobs.size();) {
        for (Job& job : jobs) {
            WatchedEnd end;
            if (job.ended || !job.child->poll(std::chrono::milliseconds(options.timeoutMs), {}, end)) continue;
            job.ended = true;
            ++ended;
            collect(job, end, tally);
        }
        if (tally.failures.size() + tally.crashes.size() >= options.failureLimit) {
            for (Job& job : jobs) {
                if (!job.ended) __atomic_store_n(&job.child->ring()->stopAsked, 1u, __ATOMIC_RELEASE);
            }
        }
        if (ended < jobs.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return tally;
}

int report(const Options& options, Tally& tally, double seconds) {
    const auto bySeed = [](const Failure& a, const Failure& b) { return a.seed < b.seed; };
    std::sort(tally.failures.begin(), tally.failures.end(), bySeed);
    std::sort(tally.crashes.begin(), tally.crashes.end(), bySeed);
    for (const auto& [list, word] : {std::pair{&tally.failures, "FAILED"}, std::pair{&tally.crashes, "CRASHED"}}) {
        for (const Failure& failure : *list) {
            std::printf("%s seed %llu: %s\n  replay: nqhost fuzz %s --reproduce %llu\n", word,
                        static_cast<unsigned long long>(failure.seed), failure.text.c_str(), options.library.c_str(),
                        static_cast<unsigned long long>(failure.seed));
        }
    }
    std::printf("fuzz %s: %llu sequences, %llu steps, %llu outputs held against the reference, %zu failed, ",
                options.library.c_str(), static_cast<unsigned long long>(tally.sequences),
                static_cast<unsigned long long>(tally.steps), static_cast<unsigned long long>(tally.referenceSamples),
                tally.failures.size());
    if (!tally.crashes.empty()) std::printf("%zu crashed or hung, ", tally.crashes.size());
    std::printf("%.1f s\n", seconds);
    if (!tally.crashes.empty()) return exitCode(ExitStatus::ModuleCrashed);
    return exitCode(tally.failures.empty() ? ExitStatus::Success : ExitStatus::FailureFound);
}

int fuzz(const Options& options) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    requireUsable(options);
    const PrivateDirectory scratch("nqhost-fuzz");
    if (!scratch.made()) throw CommandFailure(scratch.error(), exitCode(ExitStatus::CouldNotDo));
    std::vector<Job> jobs = startJobs(options, scratch.path());
    Tally tally = watchJobs(options, jobs);
    if (!tally.nothingTested.empty() && tally.sequences == 0) {
        throw CommandFailure("nothing could be tested: " + tally.nothingTested, exitCode(ExitStatus::CouldNotDo));
    }
    return report(options, tally, std::chrono::duration<double>(Clock::now() - start).count());
}

int run(const Options& options) {
    if (options.reproduce) return reproduce(options);
    if (options.worker >= 0) return runWorker(options);
    return fuzz(options);
}

} // namespace

int runFuzz(int argc, char** argv) {
    Options options;
    CLI::App app{kDescription, "nqhost fuzz"};
    addOptions(app, options);
    finishParser(app, kExamples);
    return runCommand(app, argc, argv, [&] { return run(options); });
}
