// SPDX-License-Identifier: MIT
// nqhost compare: the same seeded sequences through two libraries of one module, each
// in a watched child of the nqhost of its own target, held sample by sample.
#include "compare_command.hpp"

#include "compare_child.hpp"
#include "library_host.hpp"
#include "sequence_comparison.hpp"
#include "shell_word.hpp"

#include "host/child/watched_child.hpp"
#include "host/library/private_temp.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/printable_text.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr uint64_t kMostRuns = 1000000;
constexpr uint64_t kMostToleranceUlp = 1u << 30;
constexpr uint64_t kSequencesAhead = 4; // how far a child may run ahead of the comparison

struct Options {
    std::string libraryA, libraryB;
    uint64_t runs = 200;
    std::optional<uint64_t> seed;
    uint64_t toleranceUlp = 0;
    int timeoutMs = kDefaultCallLimitMs;
    ForeignHosts hosts;
};

const CommandText kText{
    "compare",
    "Runs the same seeded host sequences (every pin and list value, input states, process calls of\n"
    "every split, sample rates and reopens: the sequences of nqhost fuzz) through two libraries of one\n"
    "module, each in a watched child of the nqhost of its own target: a .dll under Wine in the win32\n"
    "nqhost.exe, a 32-bit .so in the linux-x86 nqhost, found beside this one or named. Every sample and\n"
    "output value must be the same float (NaN matches NaN), or within --tolerance-ulp. Prints\n"
    "'identical over N samples', or the first difference with its sequence, step and a replay line.\n"
    "Exit status: 0 the same, 1 a difference, 2 a bad command line, 3 nothing could be compared (a\n"
    "library that does not load, two different modules), 4 a library crashed or hung.",
    "  nqhost compare dist/linux-x64/korvane.so dist/linux-x86/korvane.so\n"
    "  nqhost compare dist/linux-x64/korvane.so dist/win32/korvane.dll --tolerance-ulp 1\n"
    "  nqhost compare release/korvane.so dist/linux-x64/korvane.so --runs 1000 --seed 5000\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB_A", options.libraryA, "module library (.so or .dll)")->required();
    app.add_option("LIB_B", options.libraryB, "another build of the same module (.so or .dll)")->required();
    app.add_option("--runs", options.runs, "sequences to run, 1 to 1000000 (default 200); sequence i has seed S + i")
        ->type_name("N")
        ->check(wholeNumberIn("run count", 1, kMostRuns));
    addSeedOption(app, "--seed", options.seed, "seed S of the first sequence", "1");
    app.add_option("--tolerance-ulp", options.toleranceUlp,
                   "samples and values this many units in the last place apart still match, 0 to 1073741824 "
                   "(default 0: the same float)")
        ->type_name("N")
        ->check(wholeNumberIn("tolerance", 0, kMostToleranceUlp, "ulp"));
    addTimeoutOption(app, options.timeoutMs, "longest a single call into either module may take");
    app.add_option("--host-for-dll", options.hosts.forDll,
                   "the win32 nqhost.exe that runs a .dll under Wine (default: ../win32/nqhost.exe beside this nqhost)")
        ->type_name("PATH");
    app.add_option("--host-for-x86", options.hosts.forX86,
                   "the linux-x86 nqhost that runs a 32-bit .so (default: ../linux-x86/nqhost beside this nqhost)")
        ->type_name("PATH");
}

// One library and the child that runs it.
struct Side {
    const char* letter;
    std::string library;
    LibraryHost host;
    std::filesystem::path records;
    std::unique_ptr<WatchedChild> child;
    bool ended = false;
    WatchedEnd end;

    uint64_t done() const { return __atomic_load_n(&child->ring()->tasksDone, __ATOMIC_ACQUIRE); }
    void allow(uint64_t count) const {
        __atomic_store_n(&child->ring()->tasksAllowed, static_cast<uint32_t>(count), __ATOMIC_RELEASE);
    }
};

void startChild(Side& side, const Options& options, const std::filesystem::path& scratch) {
    side.records = scratch / side.letter;
    std::error_code error;
    std::filesystem::create_directory(side.records, error);
    if (error) throw CommandFailure("cannot make '" + utf8FromPath(side.records) + "': " + error.message());
    const std::vector<std::string> arguments = {
        "compare-child", side.library, "--records", utf8FromPath(side.records), "--seed",
        std::to_string(options.seed.value_or(1)), "--runs", std::to_string(options.runs), "--version", NQHOST_VERSION};
    side.child = std::make_unique<WatchedChild>(side.host.command, arguments, scratch / (std::string(side.letter) + "-child"));
}

std::optional<std::string> moduleName(const Side& side) {
    std::ifstream file(moduleNameFile(side.records), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

std::string replayLine(const Options& options, uint64_t seed) {
    std::string line = "nqhost compare " + shellWord(options.libraryA) + " " + shellWord(options.libraryB) + " --seed " +
                       std::to_string(seed) + " --runs 1";
    if (options.toleranceUlp > 0) line += " --tolerance-ulp " + std::to_string(options.toleranceUlp);
    if (!options.hosts.forDll.empty()) line += " --host-for-dll " + shellWord(options.hosts.forDll);
    if (!options.hosts.forX86.empty()) line += " --host-for-x86 " + shellWord(options.hosts.forX86);
    return line;
}

void printReplay(const Options& options, const Side& a, uint64_t seed) {
    std::printf("  A: %s\n  B: %s\n  replay: %s\n  steps:  %s fuzz %s --reproduce %llu\n",
                printableText(options.libraryA).c_str(), printableText(options.libraryB).c_str(),
                printableText(replayLine(options, seed)).c_str(), printableText(a.host.shown).c_str(),
                printableText(shellWord(options.libraryA)).c_str(), static_cast<unsigned long long>(seed));
}

// A child that ended before all its sequences were compared: a crash or hang, or a library it
// could not run. `started`: it had described its module and begun the sequences.
ExitStatus childEnded(const Options& options, const Side& side, const Side& a, bool started) {
    const std::string output = side.child->outputTail();
    const std::string library = "'" + side.library + "' (" + side.letter + ")";
    if (side.end.kind == WatchedEnd::Kind::NotStarted) throw CommandFailure(library + ": " + side.end.reason);
    if (side.end.kind == WatchedEnd::Kind::Exited && (!started || side.end.code == static_cast<uint32_t>(exitCode(ExitStatus::CouldNotDo)))) {
        throw CommandFailure("nothing could be compared: " + library + ": " + side.host.shown + " exited with status " +
                             std::to_string(side.end.code) + (output.empty() ? "" : ": " + output));
    }
    std::string reason = side.end.kind == WatchedEnd::Kind::Exited
                             ? "exited with status " + std::to_string(side.end.code) + side.child->lastCalls()
                             : side.end.reason;
    if (!output.empty()) reason += "; output: " + output;
    if (!started) {
        std::printf("CRASHED: %s while loading the library and describing its module: %s\n",
                    printableText(library).c_str(), printableText(reason).c_str());
        return ExitStatus::ModuleCrashed;
    }
    const uint64_t seed = side.child->ring()->task;
    std::printf("CRASHED: %s in sequence seed %llu: %s\n", printableText(library).c_str(),
                static_cast<unsigned long long>(seed), printableText(reason).c_str());
    printReplay(options, a, seed);
    return ExitStatus::ModuleCrashed;
}

void refuseDifferentModules(const Side& a, const std::string& nameA, const Side& b, const std::string& nameB) {
    if (nameA == nameB) return;
    throw CommandFailure("'" + a.library + "' holds the module \"" + nameA + "\" and '" + b.library + "' the module \"" +
                         nameB + "\": compare takes two builds of one module");
}

struct Progress {
    uint64_t sequences = 0;
    ComparisonTally tally;
    std::optional<SequenceDifference> difference;
};

// Compares the sequences both children have finished, removing their records.
void compareFinished(const Options& options, const Side& a, const Side& b, Progress& progress) {
    while (progress.sequences < options.runs && a.done() > progress.sequences && b.done() > progress.sequences) {
        const std::filesystem::path fileA = sequenceFile(a.records, progress.sequences);
        const std::filesystem::path fileB = sequenceFile(b.records, progress.sequences);
        progress.difference = compareSequences(readSequenceRecord(utf8FromPath(fileA)),
                                               readSequenceRecord(utf8FromPath(fileB)), options.toleranceUlp, progress.tally);
        if (progress.difference) return;
        std::error_code ignored;
        std::filesystem::remove(fileA, ignored);
        std::filesystem::remove(fileB, ignored);
        ++progress.sequences;
        a.allow(progress.sequences + kSequencesAhead);
        b.allow(progress.sequences + kSequencesAhead);
    }
}

// Watches both children until every sequence is compared, a difference is found or a
// child ends early.
ExitStatus watchAndCompare(const Options& options, Side& a, Side& b, Progress& progress) {
    bool namesChecked = false;
    const std::chrono::milliseconds callLimit(options.timeoutMs);
    while (progress.sequences < options.runs) {
        for (Side* side : {&a, &b}) {
            if (!side->ended) side->ended = side->child->poll(callLimit, {}, side->end);
        }
        if (!namesChecked) {
            const std::optional<std::string> nameA = moduleName(a), nameB = moduleName(b);
            if (nameA && nameB) {
                refuseDifferentModules(a, *nameA, b, *nameB);
                namesChecked = true;
                a.allow(kSequencesAhead);
                b.allow(kSequencesAhead);
            }
        }
        if (namesChecked) compareFinished(options, a, b, progress);
        if (progress.difference) return ExitStatus::FailureFound;
        for (Side* side : {&a, &b}) {
            const bool lastCompared = progress.sequences >= options.runs;
            if (side->ended && !lastCompared && (!namesChecked || side->done() <= progress.sequences)) {
                return childEnded(options, *side, a, moduleName(*side).has_value());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ExitStatus::Success;
}

void printOutcome(const Options& options, const Side& a, const Progress& progress) {
    const uint64_t first = options.seed.value_or(1);
    const std::string scope = std::to_string(progress.sequences) + " sequences from seed " + std::to_string(first);
    const auto samples = static_cast<long long>(progress.tally.compared);
    if (const std::optional<SequenceDifference>& d = progress.difference) {
        const uint64_t seed = first + progress.sequences;
        std::printf("first difference: sequence seed %llu, step %d (%s): %s\n", static_cast<unsigned long long>(seed),
                    d->step, printableText(d->stepText).c_str(), printableText(d->what).c_str());
        std::printf("  after %s alike (%lld samples)\n", scope.c_str(), samples);
        printReplay(options, a, seed);
        return;
    }
    if (progress.tally.withinTolerance == 0) {
        std::printf("identical over %lld samples (%s)\n", samples, scope.c_str());
        return;
    }
    std::printf("within %llu ulp over %lld samples (%s): %lld differ, by at most %llu ulp\n",
                static_cast<unsigned long long>(options.toleranceUlp), samples, scope.c_str(),
                static_cast<long long>(progress.tally.withinTolerance),
                static_cast<unsigned long long>(progress.tally.largestUlp));
}

ExitStatus run(const Options& options) {
    // Made first, so that it is removed only after both children have ended.
    const PrivateDirectory scratch("nqhost-compare");
    if (!scratch.made()) throw CommandFailure(scratch.error());
    Side a{"A", options.libraryA, {}, {}, {}, false, {}};
    Side b{"B", options.libraryB, {}, {}, {}, false, {}};
    for (Side* side : {&a, &b}) {
        noteCommandInput(side->library);
        side->host = hostForLibrary(side->library, options.hosts);
    }
    startChild(a, options, scratch.path());
    startChild(b, options, scratch.path());
    Progress progress;
    const ExitStatus status = watchAndCompare(options, a, b, progress);
    if (status != ExitStatus::ModuleCrashed) printOutcome(options, a, progress);
    return status;
}

} // namespace

int runCompare(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
