// SPDX-License-Identifier: MIT
#include "commands.hpp"

#include "bench_command.hpp"
#include "compare_command.hpp"
#include "events_command.hpp"
#include "fuzz_command.hpp"
#include "info_command.hpp"
#include "lv2_bundle_command.hpp"
#include "render_command.hpp"
#include "response_command.hpp"
#include "validate_command.hpp"

namespace {

constexpr Command kCommands[] = {
    {"help", "list the commands", nullptr},
    {"info", "describe a library's module and its pins (--json for scripts)", runInfo},
    {"render", "run a WAV file or a test signal through a module into a WAV file", runRender},
    {"response", "measure and plot the magnitude and phase response of a module", runResponse},
    {"events", "drive a module with pin events and print its output after each", runEvents},
    {"validate", "run the checks on module libraries and report what they do wrong", runValidate},
    {"fuzz", "run seeded random host sequences against a library and check its outputs", runFuzz},
    {"compare", "run the same seeded sequences through two builds of a module and find where they differ", runCompare},
    {"bench", "cost of one instance: ns per sample and share of one core", runBench},
    {"lv2-bundle", "write an LV2 bundle that publishes a module library in Linux audio hosts", runLv2Bundle},
};

} // namespace

std::span<const Command> commands() { return kCommands; }
