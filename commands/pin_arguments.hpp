// SPDX-License-Identifier: MIT
// Pins named on the command line, and the texts that become their values.
#pragma once

#include "host/library/module_instance.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "PIN=VALUE", split at the first '='.
struct PinSetting {
    std::string pin;
    std::string value;
};
PinSetting splitSetting(std::string_view text);

// The pin named `name`: the exact name first, else the one name that matches without
// regard to case and leading blanks. An unknown name fails with the list of pins.
const PinDescription& findPin(const ModuleInstance& instance, std::string_view name);

bool isOutputPin(const PinDescription& pin);
bool isValuePin(const PinDescription& pin); // List, Byte, Float or Int

// A finite number, the whole text; `what` names it in the failure.
double parseNumber(std::string_view text, std::string_view what);
// Exactly `count` numbers separated by ':' ("FROM:TO").
std::vector<double> parseNumberList(std::string_view text, size_t count, std::string_view what);

std::vector<std::string> listItems(const PinDescription& pin);
// An item's text (exactly, else without regard to case) or its index.
int16_t parseListItem(const PinDescription& pin, std::string_view text);

// Writes a value pin from its text; fails with what the pin accepts.
void setPinValue(ModuleInstance& instance, const PinDescription& pin, std::string_view text);
// Writes the default text of every input value pin that has one the pin accepts, as a
// host does when a module is placed.
void applyDefaultValues(ModuleInstance& instance);
// The default text of a pin as a number, when it is one.
std::optional<double> defaultNumber(const PinDescription& pin);

// The value a pin holds, as printable text ("2", "HP (1)"); "-" when the module keeps it itself.
std::string pinValueText(const ModuleInstance& instance, const PinDescription& pin);
std::string stateName(int32_t state);
// A pin name (or any outside text) in quotes, so that leading and trailing blanks
// show, made printable.
std::string inQuotes(std::string_view text);
std::string formatNumber(double value);
