// SPDX-License-Identifier: MIT
#include "fuzz_action.hpp"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace {

std::string setupText(const HostSetup& setup) {
    char text[160];
    const std::string pins = setup.pinCountAnswer == kDescribedPinCount ? "described" : std::to_string(setup.pinCountAnswer);
    std::snprintf(text, sizeof text, "rate %s, block %d, pin count %s%s", numberText(setup.sampleRate).c_str(),
                  setup.blockSize, pins.c_str(), setup.nullCallback ? ", no callback" : "");
    return text;
}

} // namespace

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string describe(const FuzzAction& action) {
    char text[200];
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, WriteValue>) {
                std::snprintf(text, sizeof text, "write pin selector %u value class %u raw 0x%08x extra 0x%08x", a.pin,
                              a.value.selector, a.value.raw, a.value.extra);
            } else if constexpr (std::is_same_v<A, SendPinStatus>) {
                std::snprintf(text, sizeof text, "pin status: pin selector %u state %d", a.pin, a.state);
            } else if constexpr (std::is_same_v<A, SendOtherEvent>) {
                std::snprintf(text, sizeof text, "event type %d params %d %d pin selector %u", a.eventType, a.param1,
                              a.param2, a.pin);
            } else if constexpr (std::is_same_v<A, Process>) {
                std::snprintf(text, sizeof text, "process: offset class %u size class %u raw 0x%08x", a.offsetSelector,
                              a.sizeSelector, a.raw);
            } else if constexpr (std::is_same_v<A, SetSampleRate>) {
                std::snprintf(text, sizeof text, "sample rate %s", numberText(a.rate).c_str());
            } else if constexpr (std::is_same_v<A, SetBlockSize>) {
                std::snprintf(text, sizeof text, "block size %d", a.size);
            } else if constexpr (std::is_same_v<A, SendOpcode>) {
                std::snprintf(text, sizeof text, "opcode %d index %d value %d float %s", a.opcode, a.index, a.value,
                              numberText(a.floatValue).c_str());
            } else if constexpr (std::is_same_v<A, Reopen>) {
                std::snprintf(text, sizeof text, "close and reopen: %s", setupText(a.setup).c_str());
            } else if constexpr (std::is_same_v<A, Patch>) {
                std::snprintf(text, sizeof text, "reopen and patch (seed 0x%08x): %s", a.seed,
                              setupText(a.setup).c_str());
            } else if constexpr (std::is_same_v<A, MoveClock>) {
                std::snprintf(text, sizeof text, "sample clock to %d", a.newClock);
            } else {
                static constexpr const char* kModes[] = {"true", "random", "near the wrap"};
                std::snprintf(text, sizeof text, "sample clock answers: %s", kModes[static_cast<int>(a.clock) % 3]);
            }
        },
        action);
    return text;
}
