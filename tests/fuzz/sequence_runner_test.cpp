// SPDX-License-Identifier: MIT
// The sequence runner on a library whose first instance cannot be made: no step
// runs, and a sequence that tested nothing has not passed.
#include "fuzz/engine/fuzz_bytes.hpp"
#include "fuzz/engine/sequence_runner.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SequenceRunner, FailsASequenceWhoseFirstInstanceIsNotMade) {
    std::string error;
    const auto library = ModuleLibrary::load(testLibrary("fixture_makes_no_module"), error);
    ASSERT_TRUE(library) << error;
    const SequenceOutcome outcome = runBytes(*library, seededBytes(1));
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.steps, 0);
    EXPECT_NE(outcome.failure.find("made no instance"), std::string::npos) << outcome.failure;
}

} // namespace
