// SPDX-License-Identifier: MIT
// nqhost info: the module description and its pin table, as text or JSON.
#include "info_command.hpp"

#include "module_session.hpp"
#include "pin_arguments.hpp"

#include "host/library/pin_range.hpp"
#include "host/library/utf8_path.hpp"

#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/printable_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Goes up when a field of the JSON changes meaning or disappears.
constexpr int kInfoSchemaVersion = 1;

#ifdef _WIN32
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibrarySuffix = ".so";
#endif

std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<uint32_t>(value));
    return text;
}

std::string flagsText(int32_t value) { return hex(value) + " (" + std::to_string(value) + ")"; }

bool hasDefault(const PinDescription& pin) { return pin.written(pin.props.defaultValue) && pin.props.defaultValue; }
bool hasExtraText(const PinDescription& pin) { return pin.written(pin.props.extraText) && pin.props.extraText; }

// The framework's names for the directions; any other is unknown.
std::string directionName(int32_t direction) {
    if (direction == kPinDirectionInput) return "in";
    if (direction == kPinDirectionOutput) return "out";
    if (direction == kPinDirectionHostOnly) return "host-only";
    return "unknown";
}

// In text, a name other than in or out shows the number the module wrote too.
std::string directionText(int32_t direction) {
    const std::string name = directionName(direction);
    return direction == kPinDirectionInput || direction == kPinDirectionOutput ? name
                                                                               : name + " (" + std::to_string(direction) + ")";
}

// The range of a pin that holds numbers; a list pin's extra text is its items.
std::optional<PinRange> rangeOf(const PinDescription& pin) {
    if (pin.dataType() == PinDataType::List || !hasExtraText(pin)) return std::nullopt;
    return pinRange(pin.extraText());
}

std::string optionalQuoted(const std::string& text, bool present) { return present ? inQuotes(text) : "-"; }

void printTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        std::printf("  %s\n", line.c_str());
    }
}

// The about text's lines, each made printable: the only text of a module that may
// span lines.
std::vector<std::string> aboutLines(const std::string& about) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= about.size();) {
        const size_t end = std::min(about.find('\n', start), about.size());
        lines.push_back(printableText(std::string_view(about).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A range as its bounds, then the text as written; anything else as written.
std::string extraColumn(const PinDescription& pin) {
    const std::string written = optionalQuoted(pin.extraText(), hasExtraText(pin));
    const std::optional<PinRange> range = rangeOf(pin);
    return range ? formatNumber(range->minimum) + " to " + formatNumber(range->maximum) + " " + written : written;
}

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
                        inQuotes(pin.name()), directionText(pin.props.direction), dataTypeName(pin.props.dataType),
                        optionalQuoted(pin.defaultText(), hasDefault(pin)), extraColumn(pin), flagsText(pin.flags()),
                        pin.hasVariable() ? "yes" : "no"});
    }
    printTable(rows);
}

using Json = nlohmann::ordered_json;

Json textOrNull(const std::string& text, bool present) { return present ? Json(printableText(text)) : Json(); }

Json pinJson(const PinDescription& pin) {
    Json items;
    if (pin.dataType() == PinDataType::List && hasExtraText(pin)) {
        items = Json::array();
        for (const std::string& item : listItems(pin)) items.push_back(printableText(item));
    }
    Json range;
    if (const std::optional<PinRange> parsed = rangeOf(pin)) {
        range = {{"numbers", parsed->numbers}, {"minimum", parsed->minimum}, {"maximum", parsed->maximum}};
    }
    return {{"index", pin.descriptionIndex},
            {"pin", pin.hostPin >= 0 ? Json(pin.hostPin) : Json()},
            {"name", printableText(pin.name())},
            {"direction", pin.props.direction},
            {"directionName", directionName(pin.props.direction)},
            {"dataType", pin.props.dataType},
            {"dataTypeName", dataTypeName(pin.props.dataType)},
            {"default", textOrNull(pin.defaultText(), hasDefault(pin))},
            {"extraText", textOrNull(pin.extraText(), hasExtraText(pin))},
            {"items", items},
            {"range", range},
            {"flags", pin.flags()},
            {"member", pin.hasVariable()}};
}

Json moduleJson(const std::string& path, const LoadedModule& module, const ModuleInstance& instance) {
    const ModuleProperties& props = module.properties;
    std::string about;
    for (const std::string& line : aboutLines(propertyText(props.about))) about += (about.empty() ? "" : "\n") + line;
    Json pins = Json::array();
    for (const PinDescription& pin : instance.pins()) pins.push_back(pinJson(pin));
    return {{"library", printableText(path)},
            {"name", printableText(propertyText(props.name))},
            {"id", printableText(propertyText(props.id))},
            {"about", about},
            {"flags", props.flags},
            {"flagsHex", hex(props.flags)},
            {"pins", pins}};
}

// The files of a folder that are libraries of this platform, in name order; any other
// path as given.
std::vector<std::string> librariesIn(const std::vector<std::string>& paths) {
    std::vector<std::string> libraries;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path folder = pathFromUtf8(path);
        if (!std::filesystem::is_directory(folder, error)) {
            libraries.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == kLibrarySuffix && entry.is_regular_file(error)) found.push_back(utf8FromPath(entry.path()));
        }
        if (error) throw CommandFailure("cannot read folder " + inQuotes(path) + ": " + error.message());
        if (found.empty()) throw CommandFailure("folder " + inQuotes(path) + " holds no " + kLibrarySuffix + " library");
        std::sort(found.begin(), found.end());
        libraries.insert(libraries.end(), found.begin(), found.end());
    }
    return libraries;
}

struct Options {
    std::vector<std::string> paths;
    bool asJson = false;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "info",
    "Describes the module of each library: name, identifier, about text, flags and its pins.\n"
    "A folder stands for every library in it. A library that cannot be described is one line on\n"
    "standard error; the others are still described, and the exit status is 3 (4 for a crash).",
    "  nqhost info dist/linux-x64/korvane.so\n  nqhost info --json dist/linux-x64/stepgrid.so\n"
    "  nqhost info dist/linux-x64\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.paths, "module libraries (.so or .dll), or folders of them")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    app.add_flag("--json", options.asJson, "print the descriptions as one JSON object (docs/schema/info.schema.json)");
}

ExitStatus run(const Options& options) {
    const std::vector<std::string> libraries = librariesIn(options.paths);
    Json described = Json::array();
    ExitStatus status = ExitStatus::Success;
    int printed = 0;
    for (const std::string& path : libraries) {
        try {
            const LoadedModule module = loadModule(path, options.timeoutMs);
            const std::unique_ptr<ModuleInstance> instance = makeInstance(module, 44100.0f, 1024);
            if (options.asJson) {
                described.push_back(moduleJson(path, module, *instance));
                continue;
            }
            if (libraries.size() > 1) std::printf("%slibrary %s\n", printed++ == 0 ? "" : "\n", inQuotes(path).c_str());
            printText(module, *instance);
        } catch (const CommandFailure& failure) {
            if (libraries.size() == 1) throw;
            std::fprintf(stderr, "nqhost info: %s\n", printableText(failure.what()).c_str());
            status = std::max(status, failure.status);
        }
    }
    if (options.asJson) {
        const Json root = {{"schemaVersion", kInfoSchemaVersion}, {"libraries", described}};
        std::printf("%s\n", root.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    }
    return status;
}

} // namespace

int runInfo(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
