// SPDX-License-Identifier: MIT
#include "plugin_ports.hpp"

#include "host/library/instance_core.hpp"
#include "host/library/pin_range.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <set>

namespace {

// Turns a module's pins into plugin ports, and its name into identities that stay the same from
// load to load. describePlugin makes a short-lived module instance, walks its pins in order, and
// either appends a port or records in leftOut why the pin has none. The text helpers split list
// items and read defaults, and portSymbol supplies the base that describePlugin makes unique. The
// URI and the LADSPA number both derive from pluginSlug, so changing the slug rules changes both.
std::vector<std::string> splitItems(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // Running up to and including the size gives an empty text one empty item, and "a,b," three
    // items. A list therefore has at least one item, which keeps its last index from going below
    // 0.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "0.5" is read, while "0.5 dB" gives no value.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

// An item's text first, then an index, as nqhost reads a list default.
double listDefault(const std::vector<std::string>& items, const std::string& text) {
    // Text goes first because items may be numbers themselves: in "4,8,2" the default "2" is item
    // 2 by its text, while "1" matches no text and becomes index 1. The first of equal items wins.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text) return static_cast<double>(i);
    }
    int index = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (failure != std::errc() || end != text.data() + text.size()) return 0.0;
    // With three items "7" gives 2 and "-1" gives 0.
    return std::clamp(static_cast<double>(index), 0.0, static_cast<double>(items.size()) - 1.0);
}

} // namespace

bool PluginDescription::hasRangedInputs() const {
    return std::any_of(ports.begin(), ports.end(), [](const PluginPort& p) { return p.kind == PortKind::RangedInput; });
}

std::string portSymbol(const std::string& pinName) {
    std::string symbol;
    for (const unsigned char c : pinName) {
        // Traced for "Gain (dB)": the space adds one '_', the bracket adds none after it, and the
        // '_' from the closing bracket is trimmed below, leaving "gain_db".
        if (std::isalnum(c)) symbol.push_back(static_cast<char>(std::tolower(c)));
        else if (!symbol.empty() && symbol.back() != '_') symbol.push_back('_');
    }
    while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
    // "2nd" becomes "_2nd", and a name without letters or digits becomes "_".
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol.front()))) symbol = "_" + symbol;
    return symbol;
}

std::string pluginSlug(const std::string& moduleName) {
    std::string slug;
    for (const unsigned char c : moduleName) {
        if (std::isalnum(c)) slug.push_back(static_cast<char>(std::tolower(c)));
        else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "module" : slug;
}

std::string pluginUri(const std::string& moduleName, bool controlForm) {
    return "urn:nqhost:module:" + pluginSlug(moduleName) + (controlForm ? ":control" : "");
}

uint32_t ladspaId(const std::string& moduleName) {
    uint32_t hash = 2166136261u;
    for (const unsigned char c : pluginSlug(moduleName)) hash = (hash ^ c) * 16777619u;
    return 0x4E0000u + (hash & 0xFFFFu);
}

std::optional<PluginDescription> describePlugin(const ModuleLibrary& library, std::string& error) {
    ModuleProperties properties{};
    if (library.getModuleProperties(0, &properties) != 1 || properties.name == nullptr) {
        error = "'" + library.path() + "' describes no module at index 0";
        return std::nullopt;
    }
    InstanceCore core;
    core.setDefinedFpState(true);
    if (!core.makeModule(library, &InstanceCore::answerThroughHostData, &core)) {
        error = "'" + library.path() + "' made no module for index 0 and kind 1";
        return std::nullopt;
    }
    core.learnPins();

    PluginDescription description;
    description.moduleName = properties.name;
    description.about = properties.about != nullptr ? properties.about : "";
    std::set<std::string> symbols;
    for (const PinDescription& pin : core.pins()) {
        const std::string name = pin.name();
        if (pin.hostPin < 0) {
            description.leftOut.push_back("'" + name + "' (no host pin)");
            continue;
        }
        const bool output = pin.written(pin.props.direction) && pin.props.direction == 1;
        PluginPort port;
        port.hostPin = pin.hostPin;
        port.name = name.find_first_not_of(' ') == std::string::npos ? name : name.substr(name.find_first_not_of(' '));
        port.defaultValue = number(pin.defaultText());
        switch (pin.dataType()) {
        case PinDataType::SampleBuffer:
            if (output) {
                port.kind = PortKind::AudioOutput;
            } else if (!pin.extraText().empty()) {
                port.kind = PortKind::RangedInput;
                if (const std::optional<PinRange> range = pinRange(pin.extraText())) {
                    port.minimum = range->minimum;
                    port.maximum = range->maximum;
                }
            } else {
                port.kind = PortKind::AudioInput;
            }
            break;
        case PinDataType::List:
            if (output) {
                description.leftOut.push_back("'" + name + "' (a list output)");
                continue;
            }
            port.kind = PortKind::ListInput;
            port.items = splitItems(pin.extraText());
            port.minimum = 0.0;
            port.maximum = static_cast<double>(port.items.size()) - 1.0;
            port.defaultValue = listDefault(port.items, pin.defaultText());
            break;
        case PinDataType::Float:
        case PinDataType::Int:
            if (output && pin.dataType() == PinDataType::Int) {
                description.leftOut.push_back("'" + name + "' (an integer output)");
                continue;
            }
            if (output) {
                port.kind = PortKind::ValueOutput;
                break;
            }
            port.kind = pin.dataType() == PinDataType::Int ? PortKind::IntegerInput : PortKind::ValueInput;
            if (const std::optional<PinRange> range = pinRange(pin.extraText())) {
                port.minimum = range->minimum;
                port.maximum = range->maximum;
            }
            break;
        default:
            description.leftOut.push_back("'" + name + "' (a " + dataTypeName(pin.props.dataType) + " pin)");
            continue;
        }
        std::string symbol = portSymbol(name);
        for (int suffix = 2; symbols.contains(symbol); ++suffix) symbol = portSymbol(name) + "_" + std::to_string(suffix);
        symbols.insert(symbol);
        port.symbol = symbol;
        description.ports.push_back(std::move(port));
    }
    core.close();
    return description;
}
