#include "commands.hpp"

namespace {

constexpr Command kCommands[] = {
    {"help", "list the commands", nullptr},
};

} // namespace

// The span refers to a constant array of static duration, so callers may keep it for the life of
// the program.
std::span<const Command> commands() { return kCommands; }
