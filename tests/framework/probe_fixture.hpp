// SPDX-License-Identifier: MIT
// Loads the probe module library once and drives its instances through our host.
#pragma once

#include "probe_protocol.hpp"

#include "host/library/module_instance.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

// Keeps one loaded probe library per test suite and gives each test a zeroed ProbeState. A test
// usually calls describe, makes an instance, drives it through call or its events, and then reads
// the journal or a pinView. The state belongs to the library and is shared by its instances, so
// descriptions must be in place before an instance asks for them. The state and probeCall pointers
// come from the library and must not be used after it is released.
constexpr int32_t kList = static_cast<int32_t>(PinDataType::List);
constexpr int32_t kByte = static_cast<int32_t>(PinDataType::Byte);
constexpr int32_t kSampleBuffer = static_cast<int32_t>(PinDataType::SampleBuffer);
constexpr int32_t kFloat = static_cast<int32_t>(PinDataType::Float);
constexpr int32_t kInt = static_cast<int32_t>(PinDataType::Int);
constexpr int32_t kNoTypeStorage = 2; // a data type code without a storage rule

class ProbeTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        std::string error;
        library = ModuleLibrary::load(testLibrary("framework_probe"), error);
        ASSERT_TRUE(library) << error;
        state = reinterpret_cast<ProbeStateFunction>(library->symbol("probeState"))();
        probeCall = reinterpret_cast<ProbeCallFunction>(library->symbol("probeCall"));
        ASSERT_NE(state, nullptr);
        ASSERT_NE(probeCall, nullptr);
    }
    static void TearDownTestSuite() { library.reset(); }

    void SetUp() override {
        // Ends the test here when loading failed, because the next line writes through state,
        // which is assigned only after a successful load.
        ASSERT_TRUE(library);
        *state = ProbeState{};
    }

    static void describe(std::initializer_list<ProbeDescription> descriptions) {
        // Starting from zero makes the new list replace the old one. A list may hold at most
        // kProbeMaxDescriptions entries, the size of the array.
        state->descriptionCount = 0;
        for (const ProbeDescription& description : descriptions) state->descriptions[state->descriptionCount++] = description;
    }

    static HostOptions hostPins(int32_t count) {
        HostOptions options;
        options.pinCountAnswer = count;
        return options;
    }
    static HostOptions withoutCallback() {
        HostOptions options;
        options.nullCallback = true;
        return options;
    }

    static std::unique_ptr<ModuleInstance> make(HostOptions options = {}) {
        std::string error;
        auto instance = ModuleInstance::make(*library, error, options);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the null instance still reaches the caller.
        EXPECT_TRUE(instance) << error;
        return instance;
    }

    // Returns a copy, so later calls and clearJournal do not change a result the test already
    // holds. A journalLength of 3 copies entries 0 to 2.
    static std::vector<ProbeEntry> journal() { return {state->journal, state->journal + state->journalLength}; }
    // Resetting the length is enough: old entries fall outside the range that journal copies, and
    // new ones overwrite them.
    static void clearJournal() { state->journalLength = 0; }
    static std::vector<ProbeEvent> journalEvents() {
        std::vector<ProbeEvent> events;
        for (const ProbeEntry& entry : journal()) events.push_back(entry.event);
        return events;
    }
    static std::vector<int32_t> askedDescriptions() {
        std::vector<int32_t> asked;
        // Keeps call order and repeats, so queries for 0, 1 and 1 give {0, 1, 1}.
        for (const ProbeEntry& entry : journal()) {
            if (entry.event == ProbeEvent::GetPinProperties) asked.push_back(entry.a);
        }
        return asked;
    }

    static intptr_t call(ModuleInstance& instance, ProbeOperation operation, int32_t pin = 0, int32_t a = 0,
                         int32_t b = 0, void* out = nullptr) {
        return probeCall(instance.record(), static_cast<int32_t>(operation), pin, a, b, out);
    }
    static std::optional<ProbePinView> pinView(ModuleInstance& instance, int32_t pin) {
        ProbePinView view{};
        // A 0 means the pin is missing and view was never filled in, hence the empty optional
        // instead of a zeroed view.
        if (call(instance, ProbeOperation::PinView, pin, 0, 0, &view) == 0) return std::nullopt;
        return view;
    }
    static void* member(ModuleInstance& instance, int32_t description) {
        // The description index travels in a. Pin 0 is a filler here, as this operation ignores
        // the pin.
        return reinterpret_cast<void*>(call(instance, ProbeOperation::MemberAddress, 0, description));
    }
    static ModuleEvent event(ModuleEventType type, int32_t intParam1 = 0, int32_t intParam2 = 0, intptr_t ptr = 0,
                             int32_t timeStamp = 0) {
        return {timeStamp, static_cast<int32_t>(type), intParam1, intParam2, reinterpret_cast<void*>(ptr), 0};
    }

    static inline std::unique_ptr<ModuleLibrary> library;
    static inline ProbeState* state = nullptr;
    static inline ProbeCallFunction probeCall = nullptr;
};
