// SPDX-License-Identifier: MIT
#include "pin_arguments.hpp"

#include "host/services/command_line.hpp"
#include "host/services/printable_text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool looselyEqual(std::string_view a, std::string_view b) {
    a = trimmed(a);
    b = trimmed(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string pinList(const ModuleInstance& instance) {
    std::string list;
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin < 0) continue;
        list += (list.empty() ? "" : ", ") + inQuotes(pin.name());
    }
    return list.empty() ? "none" : list;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseFinite(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

void writeMember(const PinDescription& pin, const void* bytes, size_t size) {
    if (pin.hasVariable()) std::memcpy(pin.props.variable, bytes, size);
}

} // namespace

PinSetting splitSetting(std::string_view text) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        throw CommandFailure("'" + std::string(text) + "' is not of the form 'PIN=VALUE'");
    }
    return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

const PinDescription& findPin(const ModuleInstance& instance, std::string_view name) {
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin >= 0 && pin.name() == name) return pin;
    }
    const PinDescription* match = nullptr;
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin < 0 || !looselyEqual(pin.name(), name)) continue;
        if (match != nullptr) {
            throw CommandFailure("pin name " + inQuotes(name) + " is ambiguous; the pins are: " + pinList(instance));
        }
        match = &pin;
    }
    if (match == nullptr) throw CommandFailure("no pin " + inQuotes(name) + "; the pins are: " + pinList(instance));
    return *match;
}

bool isOutputPin(const PinDescription& pin) { return pin.props.direction == kPinDirectionOutput; }

bool isValuePin(const PinDescription& pin) {
    switch (pin.dataType()) {
    case PinDataType::List:
    case PinDataType::Byte:
    case PinDataType::Float:
    case PinDataType::Int: return true;
    case PinDataType::SampleBuffer: return false;
    }
    return false;
}

double parseNumber(std::string_view text, std::string_view what) {
    if (const std::optional<double> value = parseFinite(text)) return *value;
    throw CommandFailure(std::string(what) + ": '" + std::string(text) + "' is not a finite number");
}

std::vector<double> parseNumberList(std::string_view text, size_t count, std::string_view what) {
    std::vector<double> numbers;
    std::string_view rest = text;
    while (true) {
        const size_t colon = rest.find(':');
        numbers.push_back(parseNumber(rest.substr(0, colon), what));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (numbers.size() != count) {
        throw CommandFailure(std::string(what) + ": '" + std::string(text) + "' needs " + std::to_string(count) +
                             " numbers separated by ':'");
    }
    return numbers;
}

std::vector<std::string> listItems(const PinDescription& pin) {
    std::vector<std::string> items;
    const std::string text = pin.extraText();
    if (text.empty()) return items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

int16_t parseListItem(const PinDescription& pin, std::string_view text) {
    const std::vector<std::string> items = listItems(pin);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text) return static_cast<int16_t>(i);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (looselyEqual(items[i], text)) return static_cast<int16_t>(i);
    }
    if (const std::optional<int64_t> index = parseInteger(text)) {
        if (*index >= 0 && *index < static_cast<int64_t>(items.size())) return static_cast<int16_t>(*index);
    }
    std::string choices;
    for (const std::string& item : items) choices += (choices.empty() ? "" : ", ") + item;
    throw CommandFailure("pin " + inQuotes(pin.name()) + " has no item '" + std::string(text) + "'; the items are: " +
                         (items.empty() ? std::string("none") : choices + " (or an index 0 to " +
                                                                     std::to_string(items.size() - 1) + ")"));
}

void setPinValue(ModuleInstance& instance, const PinDescription& pin, std::string_view text) {
    const std::string what = "pin " + inQuotes(pin.name());
    switch (pin.dataType()) {
    case PinDataType::List: instance.setList(pin.hostPin, parseListItem(pin, text)); return;
    case PinDataType::Float: {
        const double value = parseNumber(text, what);
        if (std::fabs(value) > std::numeric_limits<float>::max()) {
            throw CommandFailure(what + ": " + std::string(text) + " does not fit a 32-bit float");
        }
        instance.setFloat(pin.hostPin, static_cast<float>(value));
        return;
    }
    case PinDataType::Int: {
        const std::optional<int64_t> value = parseInteger(text);
        if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
            throw CommandFailure(what + ": '" + std::string(text) + "' is not a 32-bit integer");
        }
        instance.setInt(pin.hostPin, static_cast<int32_t>(*value));
        return;
    }
    case PinDataType::Byte: {
        const std::optional<int64_t> value = parseInteger(text);
        if (!value || *value < 0 || *value > 255) {
            throw CommandFailure(what + ": '" + std::string(text) + "' is not a byte (0 to 255)");
        }
        const auto byte = static_cast<unsigned char>(*value);
        writeMember(pin, &byte, 1);
        return;
    }
    case PinDataType::SampleBuffer: break;
    }
    throw CommandFailure(what + " is not a value pin");
}

void applyDefaultValues(ModuleInstance& instance) {
    for (const PinDescription& pin : instance.pins()) {
        if (pin.hostPin < 0 || isOutputPin(pin) || !isValuePin(pin) || pin.defaultText().empty()) continue;
        try {
            setPinValue(instance, pin, pin.defaultText());
        } catch (const CommandFailure&) {
            // A default the pin does not accept leaves the value as the host made it (0).
        }
    }
}

std::optional<double> defaultNumber(const PinDescription& pin) { return parseFinite(pin.defaultText()); }

std::string pinValueText(const ModuleInstance& instance, const PinDescription& pin) {
    if (!pin.hasVariable()) return "-";
    const void* member = pin.props.variable;
    switch (pin.dataType()) {
    case PinDataType::Float: return formatNumber(instance.getFloat(pin.hostPin));
    case PinDataType::Int: {
        int32_t value;
        std::memcpy(&value, member, sizeof value);
        return std::to_string(value);
    }
    case PinDataType::Byte: return std::to_string(*static_cast<const unsigned char*>(member));
    case PinDataType::List: {
        int16_t index;
        std::memcpy(&index, member, sizeof index);
        const std::vector<std::string> items = listItems(pin);
        const bool known = index >= 0 && index < static_cast<int32_t>(items.size());
        return (known ? printableText(items[index]) + " " : std::string()) + "(" + std::to_string(index) + ")";
    }
    case PinDataType::SampleBuffer: break;
    }
    return "-";
}

std::string stateName(int32_t state) {
    switch (state) {
    case static_cast<int32_t>(PinState::Stopped): return "Stopped";
    case static_cast<int32_t>(PinState::Once): return "Once";
    case static_cast<int32_t>(PinState::Running): return "Running";
    case -1: return "not reported";
    }
    return "state " + std::to_string(state);
}

std::string inQuotes(std::string_view text) { return "\"" + printableText(text) + "\""; }

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}
