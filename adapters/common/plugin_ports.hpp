// SPDX-License-Identifier: MIT
// How the pins of a module become the ports of a plugin, one rule for every plugin
// format and for the files that describe them.
#pragma once

#include "host/library/module_library.hpp"
#include "host/library/pin_description.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class PortKind {
    AudioInput,   // a sample-buffer input without range text
    AudioOutput,  // a sample-buffer output
    RangedInput,  // a sample-buffer input with range text: CV, or a control in the twin
    ListInput,    // a list pin: an integer control with one scale point per item
    IntegerInput, // an integer input: an integer control
    ValueInput,   // a float input
    ValueOutput,  // a float output
};

struct PluginPort {
    PortKind kind = PortKind::AudioInput;
    int32_t hostPin = -1;
    std::string name;
    std::string symbol;                 // unique and valid as a plugin port symbol
    std::optional<double> minimum;      // the range text's lowest number, or 0 for a list
    std::optional<double> maximum;      // the range text's highest number, or the last item
    std::optional<double> defaultValue; // the default text as a number (for a list: the item)
    std::vector<std::string> items;     // list items, in order
    // From the module's plugin description, when it has one.
    std::string unit;                   // a unit name of the description's schema, or empty
    std::string comment;
    bool logarithmic = false;
    bool toggled = false;
    bool notAutomatic = false;
    float factor = 1.0f;                // the pin's value is the port's value times this, in float

    bool input() const { return kind != PortKind::AudioOutput && kind != PortKind::ValueOutput; }
};

// A module's pins as ports by the generic rules, before its plugin description.
struct PluginDescription {
    std::string moduleName;
    std::string about;
    std::vector<PluginPort> ports;
    std::vector<std::string> leftOut; // pins with no port, as "'name' (why)"

    bool hasRangedInputs() const;
};

// Describes the module at index 0: makes an instance to learn its pins and closes it.
// Null with the reason in `error`.
std::optional<PluginDescription> describePlugin(const ModuleLibrary& library, std::string& error);

// Port symbols from pin names: lower case, runs of other characters as one '_',
// never starting with a digit, made unique with a number ("  Output" -> "output").
std::string portSymbol(const std::string& pinName);

// Stable plugin identities of a module without a plugin description, from its name alone.
std::string pluginSlug(const std::string& moduleName); // "RZ_Korvane2" -> "rz-korvane2"
std::string pluginUri(const std::string& moduleName, bool controlForm);
// 0x4E0000 plus the low 16 bits of the FNV-1a hash of the slug.
uint32_t ladspaId(const std::string& moduleName);
