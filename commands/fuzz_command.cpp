// SPDX-License-Identifier: MIT
#include "fuzz_command.hpp"

#include "crash_report.hpp"

#include "fuzz/engine/action_decoder.hpp"
#include "fuzz/engine/sequence_runner.hpp"
#include "host/child/call_ring.hpp"
#include "host/child/preflight.hpp"
#include "host/child/watched_child.hpp"
#include "host/library/module_library.hpp"
#include "host/library/private_temp.hpp"
#include "host/services/command_line.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace {

struct FuzzSettings {
    std::string library;
    uint64_t runs = 1000;
    std::optional<double> durationSeconds;
    int32_t jobs = 1;
    uint64_t failureLimit = 1;
    uint64_t firstSeed = 1;
    std::optional<uint64_t> reproduce;
    int timeoutMs = 10000;
    // a job's own process
    int32_t worker = -1;
    std::string ringPath, resultPath;
};

// Seconds, or a number with the unit s, m or h.
double durationOf(std::string text) {
    double scale = 1.0;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        scale = text.back() == 'h' ? 3600.0 : text.back() == 'm' ? 60.0 : 1.0;
        text.pop_back();
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0.0)) {
        throw CommandFailure("--duration: give seconds, or a number with s, m or h (90s, 10m, 1h)");
    }
    return value * scale;
}

struct Failure {
    uint64_t seed;
    std::string text;
};

constexpr int kNothingTested = 3;
constexpr int kModuleCrashed = 4;

int reproduce(const FuzzSettings& settings) {
    const Preflight preflight = preflightInChild(settings.library, settings.timeoutMs);
    if (preflight.outcome == Preflight::Outcome::Crashed) {
        throw CommandFailure("'" + settings.library + "': " + preflight.reason, kModuleCrashed);
    }
    if (preflight.outcome == Preflight::Outcome::Unusable) {
        throw CommandFailure("nothing could be tested: " + preflight.reason, kNothingTested);
    }
    reportModuleCrashes();
    std::string error;
    const auto library = ModuleLibrary::load(settings.library, error);
    if (library == nullptr) throw CommandFailure(error, kNothingTested);
    const std::vector<uint8_t> bytes = seededBytes(*settings.reproduce);
    const SequenceOutcome outcome = runBytes(*library, bytes, stdout);
    if (outcome.passed) {
        std::printf("seed %llu: passed, %d steps\n", static_cast<unsigned long long>(*settings.reproduce), outcome.steps);
        return 0;
    }
    std::printf("seed %llu: FAILED at %s\n", static_cast<unsigned long long>(*settings.reproduce), outcome.failure.c_str());
    return 1;
}

// One job in its own process: sequences worker, worker + jobs, ... Its progress and
// the sequence under way are in the call ring its parent watches; each failure is
// a line "SEED TEXT" of the result file.
int runWorker(const FuzzSettings& settings) {
    SharedRingFile ringFile(settings.ringPath, false);
    CallRing* ring = ringFile.ring();
    if (ring == nullptr) throw CommandFailure("cannot map '" + settings.ringPath + "'", kNothingTested);
    std::FILE* result = std::fopen(settings.resultPath.c_str(), "wb");
    if (result == nullptr) throw CommandFailure("cannot write '" + settings.resultPath + "'", kNothingTested);
    std::string error;
    const auto library = ModuleLibrary::load(settings.library, error);
    if (library == nullptr) throw CommandFailure(error, kNothingTested);
    CallRecorder recorder(*ring);
    setBoundaryObserver(&recorder);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t failures = 0;
    for (uint64_t index = static_cast<uint64_t>(settings.worker);; index += static_cast<uint64_t>(settings.jobs)) {
        if (failures >= settings.failureLimit || __atomic_load_n(&ring->stopAsked, __ATOMIC_ACQUIRE) != 0) break;
        if (settings.durationSeconds) {
            if (std::chrono::duration<double>(Clock::now() - start).count() >= *settings.durationSeconds) break;
        } else if (index >= settings.runs) {
            break;
        }
        const uint64_t seed = settings.firstSeed + index;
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
    return std::fclose(result) == 0 ? 0 : kNothingTested;
}

std::vector<Failure> readFailures(const std::string& path) {
    std::vector<Failure> failures;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        failures.push_back({std::strtoull(line.c_str(), nullptr, 10), line.substr(space + 1)});
    }
    return failures;
}

int fuzz(const FuzzSettings& settings) {
    if (settings.reproduce) return reproduce(settings);
    if (settings.worker >= 0) return runWorker(settings);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Preflight preflight = preflightInChild(settings.library, settings.timeoutMs);
    if (preflight.outcome == Preflight::Outcome::Crashed) {
        throw CommandFailure("'" + settings.library + "': " + preflight.reason, kModuleCrashed);
    }
    if (preflight.outcome == Preflight::Outcome::Unusable) {
        throw CommandFailure("nothing could be tested: " + preflight.reason, kNothingTested);
    }
    const PrivateDirectory scratch("nqhost-fuzz");
    if (!scratch.made()) throw CommandFailure(scratch.error(), kNothingTested);

    // Each job is a process of its own: a crash or hang takes only that job, and the
    // filter's tables, shared by every instance of a loaded library, are never raced on.
    struct Job {
        std::filesystem::path base;
        std::unique_ptr<WatchedChild> child;
        bool ended = false;
    };
    std::vector<Job> jobs(static_cast<size_t>(settings.jobs));
    for (int32_t j = 0; j < settings.jobs; ++j) {
        Job& job = jobs[static_cast<size_t>(j)];
        job.base = scratch.path() / ("job-" + std::to_string(j));
        std::vector<std::string> arguments = {"fuzz", settings.library, "--worker", std::to_string(j), "--jobs",
                                              std::to_string(settings.jobs), "--seed", std::to_string(settings.firstSeed),
                                              "--limit", std::to_string(settings.failureLimit), "--result",
                                              job.base.string() + ".result"};
        if (settings.durationSeconds) arguments.insert(arguments.end(), {"--duration", std::to_string(*settings.durationSeconds)});
        else arguments.insert(arguments.end(), {"--runs", std::to_string(settings.runs)});
        job.child = std::make_unique<WatchedChild>(arguments, job.base);
    }

    std::vector<Failure> failures, crashes;
    uint64_t sequences = 0, steps = 0, referenceSamples = 0;
    std::string nothingTested;
    for (size_t ended = 0; ended < jobs.size();) {
        for (Job& job : jobs) {
            WatchedEnd end;
            if (job.ended || !job.child->poll(std::chrono::milliseconds(settings.timeoutMs), {}, end)) continue;
            job.ended = true;
            ++ended;
            const CallRing* ring = job.child->ring();
            sequences += ring->tasksDone;
            steps += ring->stepsDone;
            referenceSamples += ring->checksDone;
            for (Failure& failure : readFailures(job.base.string() + ".result")) failures.push_back(std::move(failure));
            if (end.kind == WatchedEnd::Kind::Exited && end.code == 0) continue;
            if (end.kind == WatchedEnd::Kind::Exited && end.code == static_cast<uint32_t>(kNothingTested)) {
                nothingTested = job.child->outputTail();
                continue;
            }
            std::string reason = end.reason;
            if (end.kind == WatchedEnd::Kind::Exited) reason = "exited with status " + std::to_string(end.code) + job.child->lastCalls();
            const std::string output = job.child->outputTail();
            if (!output.empty()) reason += "; output: " + output;
            crashes.push_back({ring->task, reason});
            ++sequences;
        }
        if (failures.size() + crashes.size() >= settings.failureLimit) {
            for (Job& job : jobs) {
                if (!job.ended) __atomic_store_n(&job.child->ring()->stopAsked, 1u, __ATOMIC_RELEASE);
            }
        }
        if (ended < jobs.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!nothingTested.empty() && sequences == 0) throw CommandFailure("nothing could be tested: " + nothingTested, kNothingTested);

    const auto bySeed = [](const Failure& a, const Failure& b) { return a.seed < b.seed; };
    std::sort(failures.begin(), failures.end(), bySeed);
    std::sort(crashes.begin(), crashes.end(), bySeed);
    for (const auto& [list, word] : {std::pair{&failures, "FAILED"}, std::pair{&crashes, "CRASHED"}}) {
        for (const Failure& failure : *list) {
            std::printf("%s seed %llu: %s\n  replay: nqhost fuzz %s --reproduce %llu\n", word,
                        static_cast<unsigned long long>(failure.seed), failure.text.c_str(), settings.library.c_str(),
                        static_cast<unsigned long long>(failure.seed));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("fuzz %s: %llu sequences, %llu steps, %llu outputs held against the reference, %zu failed, ",
                settings.library.c_str(), static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(steps),
                static_cast<unsigned long long>(referenceSamples), failures.size());
    if (!crashes.empty()) std::printf("%zu crashed or hung, ", crashes.size());
    std::printf("%.1f s\n", seconds);
    if (!crashes.empty()) return kModuleCrashed;
    return failures.empty() ? 0 : 1;
}

} // namespace

int runFuzz(int argc, char** argv) {
    CLI::App app{"Runs seeded sequences of up to 256 host actions against a module library and holds every step\n"
                 "to the output oracles and the module's reference model. A failing sequence prints its seed.\n"
                 "Each job runs in a process of its own; a crash or hang prints the seed, the last calls and the summary.\n"
                 "Exit status: 0 all passed, 1 a sequence failed, 2 command line, 3 nothing could be tested\n"
                 "(the library does not load or makes no module), 4 the module crashed or hung.",
                 "nqhost fuzz"};
    FuzzSettings settings;
    std::string durationText;
    uint64_t reproduceSeed = 0;
    app.add_option("LIB", settings.library, "module library (.so or .dll)")->required();
    auto* runs = app.add_option("--runs", settings.runs, "sequences to run (default 1000); sequence i has seed S + i");
    app.add_option("--duration", durationText, "run for this long instead: seconds, or 90s, 10m, 1h")->excludes(runs);
    app.add_option("--jobs", settings.jobs, "parallel jobs, each in a process of its own (default 1)")
        ->check(CLI::Range(1, 256));
    app.add_option("--limit", settings.failureLimit, "stop after this many failing sequences (default 1)")
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", settings.firstSeed, "seed of the first sequence (default 1)");
    app.add_option("--timeout-ms", settings.timeoutMs, "longest a single call into the module may take (default 10000)")
        ->check(CLI::Range(1, 3600000));
    app.add_option("--worker", settings.worker)->group("");
    app.add_option("--ring", settings.ringPath)->group("");
    app.add_option("--result", settings.resultPath)->group("");
    auto* replay = app.add_option("--reproduce", reproduceSeed, "replay the sequence of this seed with a trace of every step");
    finishParser(app, "  nqhost fuzz dist/linux-x64/korvane.so --runs 10000 --jobs 4\n"
                      "  nqhost fuzz dist/linux-x64/korvane.so --reproduce 1234\n"
                      "  nqhost fuzz dist/linux-x64-asan/stepgrid.so --duration 1h --jobs 8\n");
    return runCommand(app, argc, argv, [&] {
        if (!durationText.empty()) settings.durationSeconds = durationOf(durationText);
        if (replay->count() > 0) settings.reproduce = reproduceSeed;
        return fuzz(settings);
    });
}
