#include "fuzz_command.hpp"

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
#include <string_view>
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

constexpr const char* kUsage =
    "usage: nqhost fuzz LIB [--runs N | --duration D] [--jobs N] [--limit N] [--seed S] [--reproduce SEED]\n"
    "  --runs N        sequences to run (default 1000); sequence i uses seed S + i\n"
    "  --duration D    run for D instead: seconds, or with a unit (90s, 10m, 1h)\n"
    "  --jobs N        parallel jobs, each with its own copy of the library (default 1)\n"
    "  --limit N       stop after N failing sequences (default 1)\n"
    "  --seed S        first seed (default 1)\n"
    "  --reproduce S   replay the sequence of seed S with a trace of every step\n"
    "Each sequence is up to 256 host actions; a failing one prints its seed.\n"
    "Exit status: 0 all passed, 1 a sequence failed, 2 the library did not load, 3 usage.\n";

struct FuzzSettings {
    std::string library;
    uint64_t runs = 1000;
    std::optional<double> durationSeconds;
    int32_t jobs = 1;
    uint64_t failureLimit = 1;
    uint64_t firstSeed = 1;
    std::optional<uint64_t> reproduce;
};

std::optional<uint64_t> number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || text[0] == '-') return std::nullopt;
    return value;
}

std::optional<double> duration(std::string_view text) {
    double scale = 1.0;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        scale = text.back() == 'h' ? 3600.0 : text.back() == 'm' ? 60.0 : 1.0;
        text.remove_suffix(1);
    }
    const std::string digits(text);
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    if (digits.empty() || *end != '\0' || !(value > 0.0)) return std::nullopt;
    return value * scale;
}

bool parse(int argc, char** argv, FuzzSettings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg.rfind("--", 0) != 0) {
            if (!settings.library.empty()) return false;
            settings.library = argv[i];
            continue;
        }
        if (!hasValue) return false;
        const char* value = argv[++i];
        if (arg == "--duration") {
            settings.durationSeconds = duration(value);
            if (!settings.durationSeconds) return false;
            continue;
        }
        const std::optional<uint64_t> parsed = number(value);
        if (!parsed) return false;
        if (arg == "--runs") settings.runs = *parsed;
        else if (arg == "--jobs" && *parsed >= 1 && *parsed <= 256) settings.jobs = static_cast<int32_t>(*parsed);
        else if (arg == "--limit" && *parsed >= 1) settings.failureLimit = *parsed;
        else if (arg == "--seed") settings.firstSeed = *parsed;
        else if (arg == "--reproduce") settings.reproduce = *parsed;
        else return false;
    }
    return !settings.library.empty();
}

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
    if (library == nullptr) {
        std::fprintf(stderr, "nqhost fuzz: %s\n", error.c_str());
        return 2;
    }
    const std::vector<uint8_t> bytes = seededBytes(*settings.reproduce);
    const SequenceOutcome outcome = runBytes(*library, bytes, stdout);
    if (outcome.passed) {
        std::printf("seed %llu: passed, %d steps\n", static_cast<unsigned long long>(*settings.reproduce), outcome.steps);
        return 0;
    }
    std::printf("seed %llu: FAILED at %s\n", static_cast<unsigned long long>(*settings.reproduce), outcome.failure.c_str());
    return 1;
}

} // namespace

int runFuzz(int argc, char** argv) {
    FuzzSettings settings;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parse(argc, argv, settings)) {
        std::fputs(kUsage, stderr);
        return 3;
    }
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

    const auto job = [&](int32_t jobIndex) {
        std::string error;
        JobLibrary library(settings.library, jobIndex, settings.jobs, error);
        if (library.get() == nullptr) {
            std::fprintf(stderr, "nqhost fuzz: %s\n", error.c_str());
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
    if (loadFailed) return 2;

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
