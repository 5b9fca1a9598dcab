// SPDX-License-Identifier: MIT
// nqhost info: the module description and its pin table, as text or JSON.
#include "info_command.hpp"

#include "command_line.hpp"
#include "module_session.hpp"
#include "pin_arguments.hpp"
#include "printable_text.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The cast to uint32_t makes a negative value print as its 32 bits: -1 becomes 0xFFFFFFFF. The
// longest result is ten characters and a terminator, so it fits the 16 bytes.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<uint32_t>(value));
    return text;
}

// Shows the value as bits and as a signed number: 5 gives "0x5 (5)" and -1 gives "0xFFFFFFFF
// (-1)".
std::string flagsText(int32_t value) { return hex(value) + " (" + std::to_string(value) + ")"; }

std::string directionName(int32_t direction) {
    if (direction == kPinDirectionInput) return "in";
    if (direction == kPinDirectionOutput) return "out";
    return std::to_string(direction);
}

std::string optionalQuoted(const std::string& text, bool present) { return present ? inQuotes(text) : "-"; }

// Present means that written() accepts the field and that it is not null, asked in that order. The
// answer keeps an absent default, shown as "-" in text and null in JSON, apart from an empty one,
// which is shown as an empty text.
bool hasDefault(const PinDescription& pin) { return pin.written(pin.props.defaultValue) && pin.props.defaultValue; }
bool hasExtraText(const PinDescription& pin) { return pin.written(pin.props.extraText) && pin.props.extraText; }

// Works in two passes, because a column's width is known only once every row has been measured.
// Widths count bytes. With "index" as the widest cell of a column, a cell "0" is followed by 5 - 1
// + 2 = 6 spaces, so two spaces separate the columns at their narrowest.
void printTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Grows to the longest row so far, which lets rows differ in length without indexing past
        // the end.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The last cell of a row gets no padding, so lines do not end in spaces.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        std::printf("  %s\n", line.c_str());
    }
}

// The about text's lines, each made printable: the only text of a module that may
// span lines.
std::vector<std::string> aboutLines(const std::string& about) {
    std::vector<std::string> lines;
    // The condition is <= so that what follows a final line break counts as a line: "a\n" gives
    // "a" and an empty line, and an empty text gives one empty line. When no break is left, find
    // returns npos, min turns that into the text's size, and the next start lies past the end.
    for (size_t start = 0; start <= about.size();) {
        const size_t end = std::min(about.find('\n', start), about.size());
        lines.push_back(printableText(std::string_view(about).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A module text as a JSON string, made printable.
std::string jsonText(const std::string& text) { return jsonString(printableText(text)); }

void printText(const LoadedModule& module, const ModuleInstance& instance) {
    const ModuleProperties& props = module.properties;
    std::printf("name   %s\n", inQuotes(propertyText(props.name)).c_str());
    std::printf("id     %s\n", inQuotes(propertyText(props.id)).c_str());
    const std::string about = propertyText(props.about);
    if (about.empty()) {
        std::printf("about  (empty)\n");
    } else {
        bool first = true;
        for (const std::string& line : aboutLines(about)) {
            std::printf("%s%s\n", first ? "about  " : "       ", line.c_str());
            first = false;
        }
    }
    std::printf("flags  %s\n\n", flagsText(props.flags).c_str());

    std::printf("pins: %zu\n", instance.pins().size());
    std::vector<std::vector<std::string>> rows{
        {"index", "pin", "name", "direction", "type", "default", "items / range", "flags", "member"}};
    for (const PinDescription& pin : instance.pins()) {
        rows.push_back({std::to_string(pin.descriptionIndex), pin.hostPin >= 0 ? std::to_string(pin.hostPin) : "-",
                        inQuotes(pin.name()), directionName(pin.props.direction), dataTypeName(pin.props.dataType),
                        optionalQuoted(pin.defaultText(), hasDefault(pin)),
                        optionalQuoted(pin.extraText(), hasExtraText(pin)), flagsText(pin.flags()),
                        pin.hasVariable() ? "yes" : "no"});
    }
    printTable(rows);
}

std::string jsonOrNull(const std::string& text, bool present) { return present ? jsonText(text) : "null"; }

void printJson(const LoadedModule& module, const ModuleInstance& instance) {
    const ModuleProperties& props = module.properties;
    std::string about;
    for (const std::string& line : aboutLines(propertyText(props.about))) about += (about.empty() ? "" : "\n") + line;
    std::printf("{\n  \"name\": %s,\n  \"id\": %s,\n  \"about\": %s,\n  \"flags\": %d,\n  \"flagsHex\": %s,\n"
                "  \"pins\": [",
                jsonText(propertyText(props.name)).c_str(), jsonText(propertyText(props.id)).c_str(),
                jsonString(about).c_str(), props.flags, jsonString(hex(props.flags)).c_str());
    const char* separator = "\n";
    for (const PinDescription& pin : instance.pins()) {
        std::string items = "null";
        if (pin.dataType() == PinDataType::List && hasExtraText(pin)) {
            items = "[";
            for (const std::string& item : listItems(pin)) items += (items.size() > 1 ? ", " : "") + jsonText(item);
            items += "]";
        }
        std::printf("%s    {\"index\": %d, \"pin\": %s, \"name\": %s, \"direction\": %d, \"directionName\": %s, "
                    "\"dataType\": %d, \"dataTypeName\": %s, \"default\": %s, \"extraText\": %s, \"items\": %s, "
                    "\"flags\": %d, \"member\": %s}",
                    separator, pin.descriptionIndex, pin.hostPin >= 0 ? std::to_string(pin.hostPin).c_str() : "null",
                    jsonText(pin.name()).c_str(), pin.props.direction, jsonString(directionName(pin.props.direction)).c_str(),
                    pin.props.dataType, jsonString(dataTypeName(pin.props.dataType)).c_str(),
                    jsonOrNull(pin.defaultText(), hasDefault(pin)).c_str(),
                    jsonOrNull(pin.extraText(), hasExtraText(pin)).c_str(), items.c_str(), pin.flags(),
                    pin.hasVariable() ? "true" : "false");
        separator = ",\n";
    }
    std::printf("\n  ]\n}\n");
}

} // namespace

int runInfo(int argc, char** argv) {
    CLI::App app{"Describes the module of a library: name, identifier, about text, flags and its pins.",
                 "nqhost info"};
    std::string libraryPath;
    bool asJson = false;
    app.add_option("LIB", libraryPath, "module library (.so or .dll)")->required();
    addModuleTimeoutOption(app);
    app.add_flag("--json", asJson, "print the description as JSON");
    finishParser(app, "  nqhost info dist/linux-x64/korvane.so\n  nqhost info --json dist/linux-x64/stepgrid.so\n");
    return runCommand(app, argc, argv, [&] {
        const LoadedModule module = loadModule(libraryPath);
        const std::unique_ptr<ModuleInstance> instance = makeInstance(module, 44100.0f, 1024);
        if (asJson) {
            printJson(module, *instance);
        } else {
            printText(module, *instance);
        }
        return 0;
    });
}
