// SPDX-License-Identifier: MIT
#include "compare_child.hpp"

#include "sequence_record.hpp"

#include "fuzz/engine/fuzz_bytes.hpp"
#include "host/child/call_ring.hpp"
#include "host/library/module_instance.hpp"
#include "host/library/module_library.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

namespace {

struct Options {
    std::string library, records, version, ringPath;
    std::optional<uint64_t> seed;
    uint64_t runs = 0;
};

const CommandText kText{"compare-child", "One library's side of nqhost compare, which starts it.", ""};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.library)->required();
    app.add_option("--records", options.records)->required();
    addSeedOption(app, "--seed", options.seed, "first seed", "")->required();
    app.add_option("--runs", options.runs)->required();
    app.add_option("--version", options.version)->required();
    app.add_option("--ring", options.ringPath)->required();
}

// Written whole under a temporary name, then given the name the parent waits for.
void writeModuleName(const std::filesystem::path& records, const std::string& name) {
    const std::filesystem::path partial = moduleNameFile(records).string() + ".partial";
    std::FILE* file = openFileUtf8(utf8FromPath(partial), "wb");
    if (file == nullptr) throw CommandFailure("cannot write '" + utf8FromPath(partial) + "'");
    const bool written = std::fwrite(name.data(), 1, name.size(), file) == name.size();
    if (std::fclose(file) != 0 || !written) throw CommandFailure("cannot write '" + utf8FromPath(partial) + "'");
    std::error_code error;
    std::filesystem::rename(partial, moduleNameFile(records), error);
    if (error) throw CommandFailure("cannot name '" + utf8FromPath(moduleNameFile(records)) + "': " + error.message());
}

// Waits until the parent allows the sequence; false when it asks the child to stop.
bool allowed(const CallRing& ring, uint64_t index) {
    while (index >= __atomic_load_n(&ring.tasksAllowed, __ATOMIC_ACQUIRE)) {
        if (__atomic_load_n(&ring.stopAsked, __ATOMIC_ACQUIRE) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void recordSequence(const ModuleLibrary& library, uint64_t seed, const std::filesystem::path& path) {
    std::FILE* file = openFileUtf8(utf8FromPath(path), "wb");
    if (file == nullptr) throw CommandFailure("cannot write '" + utf8FromPath(path) + "'");
    SequenceRecordWriter writer(file);
    const SequenceOutcome outcome = runBytes(library, seededBytes(seed), nullptr, &writer);
    const bool written = writer.finish(outcome);
    if (std::fclose(file) != 0 || !written) throw CommandFailure("cannot write '" + utf8FromPath(path) + "'");
}

ExitStatus run(const Options& options) {
    // The ring's layout and the records' are this version's: a child of another refuses
    // before it maps anything.
    if (options.version != NQHOST_VERSION) {
        throw CommandFailure(std::string("this nqhost is version ") + NQHOST_VERSION + ", the comparing one " +
                             options.version + ": compare needs the same version on both sides");
    }
    SharedRingFile ringFile(options.ringPath, false);
    CallRing* ring = ringFile.ring();
    if (ring == nullptr) throw CommandFailure("cannot map '" + options.ringPath + "'");
    CallRecorder recorder(*ring);
    setBoundaryObserver(&recorder);
    std::string error;
    const auto library = ModuleLibrary::load(options.library, error);
    if (library == nullptr) throw CommandFailure(error);
    ModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) != 1) {
        throw CommandFailure("'" + options.library + "' describes no module at index 0");
    }
    // A library that makes no instance would give every sequence nothing to compare.
    if (ModuleInstance::make(*library, error) == nullptr) throw CommandFailure(error.empty() ? "it makes no instance" : error);
    const std::filesystem::path records = pathFromUtf8(options.records);
    writeModuleName(records, properties.name != nullptr ? properties.name : "");
    for (uint64_t index = 0; index < options.runs && allowed(*ring, index); ++index) {
        ring->task = *options.seed + index;
        recordSequence(*library, *options.seed + index, sequenceFile(records, index));
        __atomic_store_n(&ring->tasksDone, index + 1, __ATOMIC_RELEASE);
    }
    setBoundaryObserver(nullptr);
    return ExitStatus::Success;
}

} // namespace

int runCompareChild(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }

std::filesystem::path moduleNameFile(const std::filesystem::path& records) { return records / "module"; }

std::filesystem::path sequenceFile(const std::filesystem::path& records, uint64_t index) {
    return records / (std::to_string(index) + ".rec");
}
