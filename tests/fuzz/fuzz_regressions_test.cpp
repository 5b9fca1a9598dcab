// SPDX-License-Identifier: MIT
// Replays every kept fuzz input, the inputs that once failed (fuzz/regressions) and
// the seed corpus (fuzz/corpus), through the decoder and the oracles.
#include "fuzz/engine/sequence_runner.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Gathers the stored input files of one module and replays the bytes of each against the built
// library. The files come from two directories per module, and each test names the module whose
// library and inputs belong together.
std::vector<fs::path> keptInputs(const std::string& module) {
    std::vector<fs::path> files;
    for (const char* kind : {"regressions", "corpus"}) {
        const fs::path directory = fs::path(NQ_FUZZ_DATA_DIR) / kind / module;
        // Either directory may be absent for a module, and iterating over a missing one would
        // throw.
        if (!fs::is_directory(directory)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order, so sorting keeps the replay order the same from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

void replayKeptInputs(const std::string& module) {
    std::string error;
    const auto library = ModuleLibrary::load(distLibrary(module), error);
    ASSERT_TRUE(library) << error;
    const std::vector<fs::path> files = keptInputs(module);
    // Without this check, a wrong path or empty directory would pass with nothing replayed.
    EXPECT_FALSE(files.empty()) << "no kept inputs for " << module;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const SequenceOutcome outcome = runBytes(*library, bytes);
        // A non-fatal check lets one run report every failing file.
        EXPECT_TRUE(outcome.passed) << file.string() << ": " << outcome.failure;
    }
}

TEST(FuzzRegressions, StepgridPassesEveryKeptInput) { replayKeptInputs("stepgrid"); }

TEST(FuzzRegressions, KorvanePassesEveryKeptInput) {
    if (!fs::exists(distLibrary("korvane"))) GTEST_SKIP() << "korvane is not built in this tree";
    replayKeptInputs("korvane");
}

} // namespace
