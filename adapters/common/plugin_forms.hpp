// SPDX-License-Identifier: MIT
// The plugins a module library is published as: the forms of its plugin description
// (NAME.nqplugin.json beside NAME.so), or, without one, the generic forms made from
// its pins alone. One rule for the LV2 and LADSPA adapters and for the LV2 bundle.
#pragma once

#include "plugin_ports.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct PluginAuthor {
    std::string name, email, homepage;
};

// A pin this form holds at one value and publishes no port for.
struct FixedPin {
    PortKind kind = PortKind::ListInput; // ListInput, IntegerInput or ValueInput
    int32_t hostPin = -1;
    double value = 0.0;                  // a list's item index, or the number
};

struct PluginPreset {
    std::string name;
    std::vector<std::pair<std::string, double>> values; // port values, in the order of their symbols
};

struct PluginForm {
    std::string uri;
    std::string name;
    std::string pluginClass = "Plugin"; // an lv2core class
    std::optional<uint32_t> ladspaId;   // published by the LADSPA adapter when set
    std::string ladspaLabel;
    bool cvPorts = false;               // ranged sample inputs as CV ports, else as controls
    std::vector<PluginPort> ports;
    std::vector<FixedPin> fixed;
    std::vector<PluginPreset> presets;
};

struct PluginCatalogue {
    std::string moduleName;
    std::string about;
    bool described = false; // from a plugin description; the fields below are set only then
    std::string version;    // MAJOR.MINOR.PATCH
    std::string licence;    // an SPDX identifier
    PluginAuthor author;
    std::vector<PluginForm> forms;
    std::vector<std::string> leftOut; // pins with no port in any form, as "'name' (why)"
};

// "dir/korvane.so" -> "dir/korvane.nqplugin.json" (also for ".dll").
std::string pluginDescriptionPathOf(const std::string& libraryPath);

// The forms of the module whose pins are `pins`: from the description at
// `descriptionPath` when a file is there, by the generic rules when nothing is. Null
// with one line in `error` when the file is not a regular file, is not valid, or does
// not fit the module (another module's name, a pin it does not have, a default
// outside its range). Throws nothing: the adapters run it without exceptions.
std::optional<PluginCatalogue> pluginCatalogue(const PluginDescription& pins, const std::string& descriptionPath,
                                               std::string& error);

// The generic forms: with CV ports, and with controls in their place, when the module
// has ranged sample inputs; one form otherwise. The LADSPA adapter publishes the
// control form.
PluginCatalogue genericCatalogue(const PluginDescription& pins);

// lv2:minorVersion and lv2:microVersion of "MAJOR.MINOR.PATCH": 2 x (100 x MAJOR +
// MINOR) and 2 x PATCH, even as lv2core asks of a release, and rising with the version.
std::pair<uint32_t, uint32_t> lv2Version(const std::string& version);

// How a unit of the description is written after a number ("hz" -> "Hz"); empty for
// none and for "coef".
std::string unitSymbol(const std::string& unit);

// The pin's value for a port's value: one float multiplication, rounded once.
inline float pinValue(float portValue, float factor) { return portValue * factor; }
