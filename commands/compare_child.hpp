// SPDX-License-Identifier: MIT
// The side of nqhost compare that runs one library, in a child watched by the
// comparing nqhost (which may be the build of another target):
//
//   nqhost compare-child LIB --records DIR --seed S --runs N --version V --ring RING
//
// It writes the module's name to DIR/module, then runs the seeded sequences S to
// S + N - 1, each recorded in DIR/INDEX.rec (sequence_record.hpp), starting none
// beyond what the ring allows and counting each finished one in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

int runCompareChild(int argc, char** argv);

// Where the child keeps what it writes.
std::filesystem::path moduleNameFile(const std::filesystem::path& records);
std::filesystem::path sequenceFile(const std::filesystem::path& records, uint64_t index);
