// SPDX-License-Identifier: MIT
// The checks each level runs, pinned: adding, dropping or moving a check is a
// decision that shows up here.
#include "host/validate/check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kQuick = {
    "library.load", "library.exports", "library.imports", "library.silent",
    "describe.index0", "describe.other-indices", "describe.make-refused", "describe.record",
    "describe.process-function-info", "pins.descriptions", "pins.texts", "pins.auto-duplicate", "pins.counts",
    "lifecycle.basic", "lifecycle.defaults", "dispatch.unknown-opcodes", "process.matrix", "events.pin-states",
    "events.output-states", "requests.contexts",
};
// Holds just what Standard adds to kQuick. An id listed in both would appear twice in the expected
// Standard list and break the match.
const std::vector<std::string> kStandardOnly = {
    "lifecycle.repeat", "lifecycle.interleaved", "process.ranges", "process.determinism", "process.block-split",
    "process.switching", "process.sleep", "process.long-decay", "events.invalid", "env.fp-control-host-state",
};

std::vector<std::string> idsAt(Level level) {
    std::vector<std::string> ids;
    for (const CheckInfo* check : checksAtLevel(level)) ids.emplace_back(check->id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(ValidateChecks, EachLevelRunsItsPinnedChecks) {
    std::vector<std::string> standard = kQuick;
    standard.insert(standard.end(), kStandardOnly.begin(), kStandardOnly.end());
    EXPECT_EQ(idsAt(Level::Quick), sorted(kQuick));
    EXPECT_EQ(idsAt(Level::Standard), sorted(standard));
    // A check that ran at Strict alone would fail here, so adding one needs its own list.
    EXPECT_EQ(idsAt(Level::Strict), sorted(standard)); // strict runs the same checks, longer and wider
}

TEST(ValidateChecks, IdsAreUniqueAndEachHasADescription) {
    std::vector<std::string> ids;
    for (const CheckInfo& check : allChecks()) {
        ids.emplace_back(check.id);
        EXPECT_FALSE(check.description.empty()) << check.id;
        // Compares addresses, so findCheck must return the very entry that allChecks() yields, not
        // an equal copy.
        EXPECT_EQ(findCheck(check.id), &check);
    }
    const std::vector<std::string> unique = sorted(ids);
    // adjacent_find sees only neighbouring equals, hence the sort: a, b, a becomes a, a, b and the
    // pair is found.
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
}

TEST(ValidateChecks, CheckSeedsDependOnRunSeedAndIdOnly) {
    EXPECT_EQ(checkSeed(7, "process.matrix"), checkSeed(7, "process.matrix"));
    // From here one input changes at a time, first the run seed, then the id.
    EXPECT_NE(checkSeed(7, "process.matrix"), checkSeed(8, "process.matrix"));
    EXPECT_NE(checkSeed(7, "process.matrix"), checkSeed(7, "process.ranges"));
}

} // namespace
