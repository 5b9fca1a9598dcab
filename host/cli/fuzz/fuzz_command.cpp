#include "fuzz_command.hpp"

#include "command_line.hpp"

#include "action_decoder.hpp"
#include "module_library.hpp"
#include "sequence_runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#define NQ_PROCESS_ID _getpid
#else
#include <unistd.h>
#define NQ_PROCESS_ID getpid
#endif

namespace {

struct FuzzSettings {
    std::string library;
    uint64_t runs = 1000;
    std::optional<double> durationSeconds;
    int32_t jobs = 1;
    uint64_t failureLimit = 1;
    uint64_t firstSeed = 1;
    std::optional<uint64_t> reproduce;
};

// Seconds, or a number with the unit s, m or h.
double durationOf(std::string text) {
    double scale = 1.0;
    // "10m" loses its unit and becomes 10 * 60 = 600 seconds; "90" has no unit and keeps the scale
    // of 1.
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        scale = text.back() == 'h' ? 3600.0 : text.back() == 'm' ? 60.0 : 1.0;
        text.pop_back();
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An empty text, such as "s" without its number, needs its own test because strtod then stops
    // at the terminator as it does after a valid number. Writing the comparison as !(value > 0.0)
    // turns away NaN along with zero and negatives.
    if (text.empty() || *end != '\0' || !(value > 0.0)) {
        throw CommandFailure("--duration: give seconds, or a number with s, m or h (90s, 10m, 1h)");
    }
    return value * scale;
}

// One seed with its explanation, used both for sequences that failed and for jobs that crashed or
// hung.
struct Failure {
    uint64_t seed;
    std::string text;
};

// The filter's lookup tables are shared by every instance of a loaded library, so
// parallel jobs each load a copy of their own instead of racing on one.
class JobLibrary {
public:
    JobLibrary(const std::string& original, int32_t job, int32_t jobs, std::string& error) {
        std::string path = original;
        if (jobs > 1) {
            namespace fs = std::filesystem;
            std::error_code failed;
            directory = fs::temp_directory_path(failed) /
                        ("nqhost-fuzz-" + std::to_string(NQ_PROCESS_ID()) + "-" + std::to_string(job));
            fs::create_directories(directory, failed);
            const fs::path copy = directory / fs::path(original).filename();
            fs::copy_file(original, copy, fs::copy_options::overwrite_existing, failed);
            if (failed) {
                error = "cannot copy '" + original + "' for job " + std::to_string(job) + ": " + failed.message();
                return;
            }
            path = copy.string();
        }
        library = ModuleLibrary::load(path, error);
    }
    ~JobLibrary() {
        library.reset();
        if (!directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }
    const ModuleLibrary* get() const { return library.get(); }

private:
    std::filesystem::path directory;
    std::unique_ptr<ModuleLibrary> library;
};

int reproduce(const FuzzSettings& settings) {
    std::string error;
    const auto library = ModuleLibrary::load(settings.library, error);
    if (library == nullptr) throw CommandFailure(error);
    const std::vector<uint8_t> bytes = seededBytes(*settings.reproduce);
    const SequenceOutcome outcome = runBytes(*library, bytes, stdout);
    if (outcome.passed) {
        std::printf("seed %llu: passed, %d steps\n", static_cast<unsigned long long>(*settings.reproduce), outcome.steps);
        return 0;
    }
    std::printf("seed %llu: FAILED at %s\n", static_cast<unsigned long long>(*settings.reproduce), outcome.failure.c_str());
    return 1;
}

int fuzz(const FuzzSettings& settings) {
    if (settings.reproduce) return reproduce(settings);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto timeUp = [&] {
        return settings.durationSeconds &&
               std::chrono::duration<double>(Clock::now() - start).count() >= *settings.durationSeconds;
    };

    std::atomic<uint64_t> nextIndex{0}, sequences{0}, steps{0}, referenceSamples{0}, failed{0};
    std::atomic<bool> loadFailed{false};
    std::mutex failuresMutex;
    std::vector<Failure> failures;
    std::string loadError;

    const auto job = [&](int32_t jobIndex) {
        std::string error;
        JobLibrary library(settings.library, jobIndex, settings.jobs, error);
        if (library.get() == nullptr) {
            std::lock_guard<std::mutex> lock(failuresMutex);
            loadError = error;
            loadFailed = true;
            return;
        }
        for (;;) {
            if (failed >= settings.failureLimit || loadFailed || timeUp()) return;
            const uint64_t index = nextIndex++;
            if (!settings.durationSeconds && index >= settings.runs) return;
            const uint64_t seed = settings.firstSeed + index;
            const SequenceOutcome outcome = runBytes(*library.get(), seededBytes(seed));
            ++sequences;
            steps += static_cast<uint64_t>(outcome.steps);
            referenceSamples += static_cast<uint64_t>(outcome.referenceChecks);
            if (!outcome.passed) {
                ++failed;
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.push_back({seed, outcome.failure});
            }
        }
    };
    std::vector<std::thread> workers;
    for (int32_t j = 1; j < settings.jobs; ++j) workers.emplace_back(job, j);
    job(0);
    for (std::thread& worker : workers) worker.join();
    if (loadFailed) throw CommandFailure(loadError);

    std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.seed < b.seed; });
    for (const Failure& failure : failures) {
        std::printf("FAILED seed %llu: %s\n  replay: nqhost fuzz %s --reproduce %llu\n",
                    static_cast<unsigned long long>(failure.seed), failure.text.c_str(), settings.library.c_str(),
                    static_cast<unsigned long long>(failure.seed));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("fuzz %s: %llu sequences, %llu steps, %llu outputs held against the reference, %zu failed, %.1f s\n",
                settings.library.c_str(), static_cast<unsigned long long>(sequences.load()),
                static_cast<unsigned long long>(steps.load()), static_cast<unsigned long long>(referenceSamples.load()),
                failures.size(), seconds);
    return failures.empty() ? 0 : 1;
}

} // namespace

int runFuzz(int argc, char** argv) {
    CLI::App app{"Runs seeded sequences of up to 256 host actions against a module library and holds every step\n"
                 "to the output oracles and the module's reference model. A failing sequence prints its seed.\n"
                 "Exit status: 0 all passed, 1 a sequence failed or the library did not load, 2 command line.",
                 "nqhost fuzz"};
    FuzzSettings settings;
    std::string durationText;
    uint64_t reproduceSeed = 0;
    app.add_option("LIB", settings.library, "module library (.so or .dll)")->required();
    auto* runs = app.add_option("--runs", settings.runs, "sequences to run (default 1000); sequence i has seed S + i");
    app.add_option("--duration", durationText, "run for this long instead: seconds, or 90s, 10m, 1h")->excludes(runs);
    app.add_option("--jobs", settings.jobs, "parallel jobs, each with its own copy of the library (default 1)")
        ->check(CLI::Range(1, 256));
    app.add_option("--limit", settings.failureLimit, "stop after this many failing sequences (default 1)")
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", settings.firstSeed, "seed of the first sequence (default 1)");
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
