// SPDX-License-Identifier: MIT
#include "check.hpp"
#include "checks.hpp"

namespace {

constexpr CheckInfo kChecks[] = {
    {"library.load", Level::Quick, "loads with immediate binding and leaves the floating-point state alone", checkLibraryLoad},
    {"library.exports", Level::Quick, "exports exactly getModuleProperties and makeModule", checkLibraryExports},
    {"library.imports", Level::Quick, "needs only the platform's libraries", checkLibraryImports},
    {"library.silent", Level::Quick, "prints nothing on stdout or stderr through a whole life", checkLibrarySilent},
    {"describe.index0", Level::Quick, "describes its module at index 0 into a sentinel-filled record", checkDescribeIndexZero},
    {"describe.other-indices", Level::Quick, "answers 0 for every other index, writing only flags", checkDescribeOtherIndices},
    {"describe.make-refused", Level::Quick, "makeModule refuses a wrong index or kind with null", checkMakeRefused},
    {"describe.record", Level::Quick, "the module record's words: magic, version, host data, object, entries, zeros", checkRecordWords},
    {"describe.process-function-info", Level::Quick, "GetProcessFunctionInfo: one shared record naming the asking instance's descriptor", checkProcessFunctionInfo},
    {"pins.descriptions", Level::Quick, "pin descriptions with sentinel records: names, types, directions, variables", checkPinDescriptions},
    {"pins.texts", Level::Quick, "default, list and range texts parse", checkPinTexts},
    {"pins.auto-duplicate", Level::Quick, "auto-duplicate only on the last description", checkAutoDuplicate},
    {"pins.counts", Level::Quick, "host pin counts equal, below, above, 0, negative, and a null callback", checkPinCounts},
    {"lifecycle.basic", Level::Quick, "make, describe, rate, block size, open, process, events, close (answers 1)", checkLifecycleBasic},
    {"lifecycle.defaults", Level::Quick, "opens and processes without a sample rate or block size", checkLifecycleDefaults},
    {"lifecycle.repeat", Level::Standard, "100 lives in a row (10 000 at strict)", checkLifecycleRepeat},
    {"lifecycle.interleaved", Level::Standard, "many instances made, run and closed interleaved", checkLifecycleInterleaved},
    {"dispatch.unknown-opcodes", Level::Quick, "opcodes outside the table answer 0 and change nothing", checkUnknownOpcodes},
    {"process.matrix", Level::Quick, "rates x block sizes x list settings x control ends: outputs finite, no subnormals", checkProcessMatrix},
    {"process.ranges", Level::Standard, "random ranges with guard zones: every sample written, nothing else, inputs untouched", checkProcessRanges},
    {"process.determinism", Level::Standard, "two fresh instances and a reopened one give bit-identical outputs", checkDeterminism},
    {"process.block-split", Level::Standard, "one block and the same block split up agree within the tolerance", checkBlockSplit},
    {"process.switching", Level::Standard, "process-function switches under every event and state, each announced", checkProcessSwitching},
    {"process.sleep", Level::Standard, "after Sleep the outputs stay constant while the host keeps calling", checkSleep},
    {"process.long-decay", Level::Standard, "long decays at every list item, range ends and most stages: no denormals", checkLongDecay},
    {"events.pin-states", Level::Quick, "every pin through every state", checkEventsPinStates},
    {"events.output-states", Level::Quick, "reports an output's state after each change of an input's state (FAIL at strict, WARN below)", checkOutputStates},
    {"events.invalid", Level::Standard, "invalid pin indices and states, unknown event types", checkEventsInvalid},
    {"requests.contexts", Level::Quick, "requests carry the own record and come only from entries that may send them", checkRequests},
    {"env.fp-control-host-state", Level::Standard, "a host control state set after open survives every call", checkHostControlState},
};

} // namespace

// The span refers to an array with static storage, so it stays valid for the whole run and may be
// kept by the caller.
std::span<const CheckInfo> allChecks() { return kChecks; }

// Levels are cumulative: asking for one also brings in the checks of the levels below it, in table
// order.
std::vector<const CheckInfo*> checksAtLevel(Level level) {
    std::vector<const CheckInfo*> checks;
    for (const CheckInfo& check : kChecks) {
        // Relies on the enumerators rising from Quick (0) to Strict (2). Standard (1) takes
        // entries at 0 and 1. No entry is registered at Strict, so Strict selects the same checks
        // as Standard, and a check that does more there has to ask the context for its level.
        if (check.level <= level) checks.push_back(&check);
    }
    return checks;
}

const CheckInfo* findCheck(std::string_view id) {
    for (const CheckInfo& check : kChecks) {
        // Exact, case-sensitive comparison. Ids must be unique, because the first match wins and a
        // later duplicate could not be reached by id.
        if (check.id == id) return &check;
    }
    // An unknown id gives null, which the caller has to test before use.
    return nullptr;
}
