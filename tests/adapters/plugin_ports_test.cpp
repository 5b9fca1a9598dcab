// SPDX-License-Identifier: MIT
// How the pins of the built module libraries become plugin ports, and the plugin
// identities that must stay the same across builds, on every target.
#include "adapters/common/plugin_ports.hpp"
#include "tests/support/library_paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PluginPorts, SymbolsAreValidAndUniqueAndIdentitiesStable) {
    const struct {
        const char* pin;
        const char* symbol;
    } symbols[] = {
        {"  Output", "output"}, {"Freq(Hz) | Pitch(v)", "freq_hz_pitch_v"}, {"Q | Res(v)", "q_res_v"},
        {"Step size", "step_size"}, {"8 stages", "_8_stages"}, {"***", "_"}, {"Über-Gain", "ber_gain"},
    };
    for (const auto& s : symbols) EXPECT_EQ(portSymbol(s.pin), s.symbol) << s.pin;
    EXPECT_EQ(pluginUri("RZ_Korvane2", false), "urn:nqhost:module:rz-korvane2");
    EXPECT_EQ(pluginUri("RZ_Korvane2", true), "urn:nqhost:module:rz-korvane2:control");
    EXPECT_EQ(pluginUri("wq:Stepgrid", false), "urn:nqhost:module:wq-stepgrid");
    // The generic IDs; the plugin descriptions keep the IDs published before.
    EXPECT_EQ(ladspaId("RZ_Korvane2"), 5169134u);
    EXPECT_EQ(ladspaId("wq:Stepgrid"), 5154882u);
}

TEST(PluginPorts, ModulePinsBecomeTheDocumentedPorts) {
    const struct {
        const char* library;
        bool twice;
        std::vector<std::tuple<PortKind, const char*, double, double, double>> ports; // kind, symbol, min, max, default
    } cases[] = {
        {"korvane",
         true,
         {{PortKind::AudioInput, "input", 0, 0, 0},
          {PortKind::RangedInput, "freq_hz_pitch_v", 10, 20000, 1000},
          {PortKind::RangedInput, "q_res_v", 0.01, 30, 2},
          {PortKind::ListInput, "filter_type", 0, 4, 0},
          {PortKind::ListInput, "gain_compensation", 0, 1, 0},
          {PortKind::ListInput, "filter_stages", 0, 7, 1},
          {PortKind::AudioOutput, "output", 0, 0, 0},
          {PortKind::ListInput, "input_mode", 0, 3, 0}}},
        {"numeric_pins",
         false,
         {{PortKind::AudioInput, "input", 0, 0, 0},
          {PortKind::IntegerInput, "steps", 1, 16, 4},
          {PortKind::ValueInput, "drive", 0, 10, 2},
          {PortKind::AudioOutput, "output", 0, 0, 0}}},
        {"stepgrid",
         false,
         {{PortKind::ValueInput, "input", 0, 0, 0},
          {PortKind::ValueInput, "step_size", 0, 0, 1},
          {PortKind::ValueOutput, "output", 0, 0, 0},
          {PortKind::ValueInput, "enabled", 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::string path =
            std::string(c.library) == "numeric_pins" ? testLibrary(c.library) : distLibrary(c.library);
        const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, error);
        ASSERT_NE(library, nullptr) << error;
        const std::optional<PluginDescription> description = describePlugin(*library, error);
        ASSERT_TRUE(description) << error;
        EXPECT_EQ(description->hasRangedInputs(), c.twice) << c.library;
        EXPECT_TRUE(description->leftOut.empty()) << c.library;
        ASSERT_EQ(description->ports.size(), c.ports.size()) << c.library;
        for (size_t p = 0; p < c.ports.size(); ++p) {
            const auto& [kind, symbol, low, high, fallback] = c.ports[p];
            const PluginPort& port = description->ports[p];
            EXPECT_EQ(port.kind, kind) << symbol;
            EXPECT_EQ(port.symbol, symbol);
            EXPECT_EQ(port.minimum.value_or(0), low) << symbol;
            EXPECT_EQ(port.maximum.value_or(0), high) << symbol;
            EXPECT_EQ(port.defaultValue.value_or(0), fallback) << symbol;
        }
    }
}

} // namespace
