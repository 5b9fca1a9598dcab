// SPDX-License-Identifier: MIT
// Coverage-guided fuzzing of one module library: the fuzzer's bytes become a host
// sequence through the decoder and oracles that nqhost fuzz uses. An oracle failure
// aborts, so that libFuzzer keeps the input; a crash or a sanitizer report does so
// by itself. Copy kept inputs to fuzz/regressions/<module>/, where the tests replay them.
#include "fuzz/engine/sequence_runner.hpp"
#include "host/library/module_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<ModuleLibrary> library;

} // namespace

// Loaded before fuzzing starts, so that the library's coverage counters are known
// from the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    library = ModuleLibrary::load(NQ_FUZZ_LIBRARY, error);
    if (library == nullptr) {
        std::fprintf(stderr, "module fuzzer: %s\n", error.c_str());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SequenceOutcome outcome = runBytes(*library, {data, size});
    if (!outcome.passed) {
        std::fprintf(stderr, "module fuzzer: %s\n", outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
