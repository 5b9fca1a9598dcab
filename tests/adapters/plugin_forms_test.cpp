// SPDX-License-Identifier: MIT
// korvane's and stepgrid's plugin descriptions as the adapters and lv2-bundle read
// them, and descriptions with one mistake each, refused with a line that names it.
#include "adapters/common/plugin_forms.hpp"
#include "host/library/private_temp.hpp"
#include "tests/support/library_paths.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using nlohmann::json;

PluginDescription pinsOf(const std::string& module) {
    std::string error;
    const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(distLibrary(module), error);
    EXPECT_NE(library, nullptr) << error;
    std::optional<PluginDescription> pins = library ? describePlugin(*library, error) : std::nullopt;
    EXPECT_TRUE(pins) << error;
    return pins.value_or(PluginDescription{});
}

json shippedDescription(const std::string& module) {
    std::ifstream file(pluginDescriptionPathOf(distLibrary(module)));
    return json::parse(file);
}

const PluginPort& portNamed(const PluginForm& form, const std::string& symbol) {
    for (const PluginPort& port : form.ports) {
        if (port.symbol == symbol) return port;
    }
    ADD_FAILURE() << "no port " << symbol << " in " << form.uri;
    static const PluginPort none;
    return none;
}

TEST(PluginForms, KorvanePublishesAnAudioFormInHertzAndACvFormInVolts) {
    std::string error;
    const std::optional<PluginCatalogue> korvane =
        pluginCatalogue(pinsOf("korvane"), pluginDescriptionPathOf(distLibrary("korvane")), error);
    ASSERT_TRUE(korvane) << error;
    ASSERT_TRUE(korvane->described);
    ASSERT_EQ(korvane->forms.size(), 2u);
    const PluginForm& audio = korvane->forms[0];
    const PluginForm& cv = korvane->forms[1];
    EXPECT_EQ(audio.uri, "urn:nqhost:module:rz-korvane2:hz-q");
    EXPECT_EQ(audio.ladspaId, 5132782u);
    EXPECT_EQ(cv.ladspaId, std::nullopt);
    EXPECT_EQ(audio.pluginClass, "FilterPlugin");
    EXPECT_FALSE(audio.cvPorts);
    EXPECT_TRUE(cv.cvPorts);
    // "Input Mode" is held (item 0, "Hz/Q"; item 1, "Pitch/Res") and has no port.
    for (const auto& [form, item] : {std::pair{&audio, 0.0}, std::pair{&cv, 1.0}}) {
        ASSERT_EQ(form->fixed.size(), 1u) << form->uri;
        EXPECT_EQ(form->fixed[0].value, item) << form->uri;
        EXPECT_EQ(form->ports.size(), 7u) << form->uri;
    }
    const PluginPort& cutoff = portNamed(audio, "cutoff");
    EXPECT_EQ(cutoff.factor, 0.1f);
    EXPECT_EQ(cutoff.unit, "hz");
    EXPECT_TRUE(cutoff.logarithmic);
    EXPECT_EQ(cutoff.minimum, 20.0);
    EXPECT_EQ(cutoff.defaultValue, 1000.0);
    EXPECT_EQ(pinValue(1000.0f, cutoff.factor), 100.0f);
    EXPECT_EQ(portNamed(cv, "pitch").factor, 1.0f);
    EXPECT_TRUE(portNamed(audio, "stages").notAutomatic);
    EXPECT_EQ(audio.presets.size(), 5u);
    EXPECT_EQ(lv2Version(korvane->version).second % 2, 0u);
}

TEST(PluginForms, WithoutADescriptionTheGenericFormsHold) {
    std::string error;
    const std::optional<PluginCatalogue> generic = pluginCatalogue(pinsOf("korvane"), "no/such/file.json", error);
    ASSERT_TRUE(generic) << error;
    EXPECT_FALSE(generic->described);
    ASSERT_EQ(generic->forms.size(), 2u);
    EXPECT_EQ(generic->forms[0].uri, "urn:nqhost:module:rz-korvane2");
    EXPECT_EQ(generic->forms[1].uri, "urn:nqhost:module:rz-korvane2:control");
    EXPECT_EQ(generic->forms[1].ladspaId, ladspaId("RZ_Korvane2"));
    EXPECT_EQ(generic->forms[1].ports.size(), 8u);
}

TEST(PluginForms, AMistakeInADescriptionIsRefusedNamingIt) {
    const struct {
        const char* mistake;
        std::function<void(json&)> make;
        const char* named; // in the error
    } cases[] = {
        {"another module", [](json& d) { d["module"] = "wq:Stepgrid"; }, "describes \"wq:Stepgrid\""},
        {"a misspelt key", [](json& d) { d["forms"][0]["ports"][0]["defualt"] = 1; }, "unknown key \"defualt\""},
        {"a pin the module lacks", [](json& d) { d["forms"][0]["ports"][0]["pin"] = "Cutoff"; }, "no pin \"Cutoff\""},
        {"a default out of range", [](json& d) { d["forms"][0]["ports"][0]["default"] = 5; }, "outside the range"},
        {"a logarithmic port from 0", [](json& d) { d["forms"][0]["ports"][0]["minimum"] = 0; }, "above 0"},
        {"a factor on a list", [](json& d) { d["forms"][0]["ports"][2]["factor"] = 2; }, "a list"},
        {"a URI with a space", [](json& d) { d["forms"][0]["uri"] = "urn:a b"; }, "not a URI"},
        {"two forms with one URI", [](json& d) { d["forms"][1]["uri"] = d["forms"][0]["uri"]; }, "two forms"},
        {"two ports with one symbol", [](json& d) { d["forms"][0]["ports"][1]["symbol"] = "cutoff"; }, "symbol cutoff"},
        {"an item the list lacks", [](json& d) { d["forms"][0]["fixed"]["Input Mode"] = "Hz"; }, "no item \"Hz\""},
        {"a held sample input", [](json& d) { d["forms"][1]["fixed"]["Q | Res(v)"] = 1; }, "cannot be held"},
        {"a preset out of range", [](json& d) { d["forms"][0]["presets"][0]["values"]["cutoff"] = 5; }, "outside"},
        {"a preset of no port", [](json& d) { d["forms"][0]["presets"][0]["values"]["input"] = 1; }, "no control port"},
        {"a LADSPA ID too wide", [](json& d) { d["forms"][0]["ladspaId"] = 16777216; }, "ladspaId"},
        {"a version of two parts", [](json& d) { d["version"] = "1.0"; }, "MAJOR.MINOR.PATCH"},
        {"no forms", [](json& d) { d["forms"] = json::array(); }, "at least one form"},
        {"a schema to come", [](json& d) { d["schemaVersion"] = 2; }, "schemaVersion"},
        {"a text for a number", [](json& d) { d["forms"][0]["ports"][0]["maximum"] = "20000"; }, "not a number"},
    };
    const PluginDescription pins = pinsOf("korvane");
    const PrivateDirectory directory("nq-plugin-forms");
    const std::string path = (directory.path() / "korvane.nqplugin.json").string();
    for (const auto& c : cases) {
        json description = shippedDescription("korvane");
        c.make(description);
        std::ofstream(path, std::ios::trunc) << description.dump();
        std::string error;
        EXPECT_FALSE(pluginCatalogue(pins, path, error)) << c.mistake;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.mistake << ": " << error;
    }
    for (const std::string& text : {std::string("{\"schemaVersion\": 1,"), std::string("{\"module\": \"\xC3\x28\"}")}) {
        std::ofstream(path, std::ios::trunc) << text;
        std::string error;
        EXPECT_FALSE(pluginCatalogue(pins, path, error)) << text;
        EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    }
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    std::string error;
    EXPECT_FALSE(pluginCatalogue(pins, path, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(PluginForms, StepgridIsOneUtilityPluginWithAToggle) {
    std::string error;
    const std::optional<PluginCatalogue> stepgrid =
        pluginCatalogue(pinsOf("stepgrid"), pluginDescriptionPathOf(distLibrary("stepgrid")), error);
    ASSERT_TRUE(stepgrid) << error;
    ASSERT_EQ(stepgrid->forms.size(), 1u);
    EXPECT_EQ(stepgrid->forms[0].uri, "urn:nqhost:module:wq-stepgrid");
    EXPECT_EQ(stepgrid->forms[0].ladspaId, 5132610u);
    EXPECT_EQ(stepgrid->forms[0].pluginClass, "UtilityPlugin");
    EXPECT_TRUE(portNamed(stepgrid->forms[0], "enabled").toggled);
}

} // namespace
