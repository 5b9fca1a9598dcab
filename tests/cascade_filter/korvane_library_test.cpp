// SPDX-License-Identifier: MIT
// What the built korvane library tells the host: its description, its pins, and
// what it refuses.
#include "korvane_host.hpp"

#include <cstring>

namespace {

using namespace korvane;

// Checks the module library at the host boundary, by direct calls and through instances opened in
// our host. Wrong indexes and kinds are tried beside the accepted ones, so a refusal cannot be
// mistaken for a library that fails altogether. The pin test reads the descriptions an instance
// holds, then queries out-of-range indexes itself through dispatch. The last test judges a
// restricted host only by the requests the module sends.
TEST(KorvaneLibrary, DescribesRzKorvane2AtIndexZeroOnly) {
    ModuleProperties props;
    std::memset(&props, 0, sizeof props);
    ASSERT_EQ(library().getModuleProperties(0, &props), 1);
    EXPECT_EQ(props.flags, 2230);
    EXPECT_STREQ(props.name, "RZ_Korvane2");
    EXPECT_STREQ(props.id, "RZ_Korvane2 1.0.1+");
    // rfind with a start of 0 can match only at the front, so this is a prefix test; the next
    // check then demands some text after that first line.
    EXPECT_EQ(std::string(props.about).rfind("RZ_Korvane2 v1.0.13\n", 0), 0u);
    EXPECT_GT(std::strlen(props.about), std::strlen("RZ_Korvane2 v1.0.13\n"));

    ModuleProperties other;
    std::memset(&other, 0, sizeof other);
    EXPECT_EQ(library().getModuleProperties(1, &other), 0);
    // The flags are written even for a refused index, so a caller has to go by the return value;
    // name stays null from the memset.
    EXPECT_EQ(other.flags, 2230);
    EXPECT_EQ(other.name, nullptr);
}

TEST(KorvaneLibrary, MakesAnInstanceOnlyForIndexZeroKindOne) {
    // Two pairs keep the index and spoil the kind, two keep the kind and spoil the index, so each
    // argument has to be checked by itself.
    const struct { int32_t index, kind; } refused[] = {{0, 2}, {1, 1}, {0, 0}, {-1, 1}};
    for (const auto& r : refused) EXPECT_EQ(library().makeModule(r.index, r.kind, nullptr, nullptr), nullptr);
    std::string error;
    EXPECT_NE(ModuleInstance::make(library(), error), nullptr) << error;
}

TEST(KorvaneLibrary, DescribesEightPinsAndLeavesUnwrittenFieldsAlone) {
    struct Expected {
        const char* name;
        int32_t direction;
        PinDataType type;
        const char* defaultText;
        const char* extraText; // null: not written
        int32_t flags;         // 0: not written
    };
    // The position in this list is the expected host pin index, and the spaces before Output
    // belong to its name.
    const Expected pins[] = {
        {"Input", kPinDirectionInput, PinDataType::SampleBuffer, "0", nullptr, kPinFlagHostOnly},
        {"Freq(Hz) | Pitch(v)", kPinDirectionInput, PinDataType::SampleBuffer, "1000", "20000,10,20000,10", 0},
        {"Q | Res(v)", kPinDirectionInput, PinDataType::SampleBuffer, "2", "30,0.01,30,0.01", 0},
        {"Filter Type", kPinDirectionInput, PinDataType::List, "0", "LP,HP,BP1,BP2,Notch", 0},
        {"Gain Compensation", kPinDirectionInput, PinDataType::List, "0", "Off,On", 0},
        {"Filter Stages", kPinDirectionInput, PinDataType::List, "2", "1,2,3,4,5,6,7,8", 0},
        {"  Output", kPinDirectionOutput, PinDataType::SampleBuffer, "0", nullptr, 0},
        {"Input Mode", kPinDirectionHostOnly, PinDataType::List, "0", "Hz/Q,Pitch/Res,Hz/Res,Pitch/Q", 0},
    };
    auto instance = openInstance();
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->pins().size(), std::size(pins));
    for (size_t i = 0; i < std::size(pins); ++i) {
        const PinDescription& got = instance->pins()[i];
        const Expected& want = pins[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.hostPin, static_cast<int32_t>(i));
        EXPECT_TRUE(got.hasVariable());
        EXPECT_EQ(got.name(), want.name);
        EXPECT_EQ(got.props.direction, want.direction);
        EXPECT_EQ(got.dataType(), want.type);
        EXPECT_EQ(got.defaultText(), want.defaultText);
        EXPECT_EQ(got.written(got.props.extraText), want.extraText != nullptr);
        if (want.extraText != nullptr) {
            EXPECT_EQ(got.extraText(), want.extraText);
        }
        // A pin with no flags must leave the field unwritten and still read back as 0 through
        // flags().
        EXPECT_EQ(got.written(got.props.flags), want.flags != 0);
        EXPECT_EQ(got.flags(), want.flags);
        EXPECT_FALSE(got.written(got.props.unused28));
    }
    for (size_t i = 0; i < std::size(pins); ++i) {
        for (size_t j = i + 1; j < std::size(pins); ++j) {
            EXPECT_NE(instance->pins()[i].props.variable, instance->pins()[j].props.variable);
        }
    }

    // 8 is the first index past the last pin. The sentinel copy shows that a refused query writes
    // nothing at all into the caller's struct.
    for (int32_t index : {8, 9, -1}) {
        PinProperties props;
        fillWithSentinel(props);
        PinProperties untouched = props;
        EXPECT_EQ(instance->dispatch(DispatchOpcode::GetPinProperties, index, 0, &props), 0) << index;
        EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0) << index;
    }
}

// A host that gives fewer pins, or no callback at all: nothing reported, nothing broken.
TEST(KorvaneLibrary, RunsWithFewerHostPinsOrWithoutACallback) {
    // Output sits at index 6, so even the largest count here, 6, ends one pin before it and no
    // output report may be sent.
    for (int32_t pinCount : {0, 1, 6}) {
        HostOptions options;
        options.pinCountAnswer = pinCount;
        auto instance = openInstance(44100.0f, options);
        ASSERT_TRUE(instance);
        fill(*instance, Cutoff, 100.0f, 64);
        fill(*instance, Input, 0.5f, 64);
        for (int32_t pin = 0; pin < 8; ++pin) instance->sendPinStatus(pin, PinState::Running);
        instance->process(0, 64);
        EXPECT_EQ(instance->count(HostRequest::TransmitPinStatus), 0) << pinCount;
    }
    HostOptions silentHost;
    silentHost.nullCallback = true;
    auto instance = openInstance(44100.0f, silentHost);
    ASSERT_TRUE(instance);
    fill(*instance, Input, 0.5f, 64);
    instance->process(0, 64);
    EXPECT_TRUE(instance->requests().empty());
}

} // namespace
