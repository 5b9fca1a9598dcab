// SPDX-License-Identifier: MIT
#include "validate_config.hpp"

#include "check.hpp"
#include "environment_monitor.hpp"

#include "host/library/binary_image.hpp"
#include "host/library/utf8_path.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/nearest_name.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

constexpr int kDeepest = 64; // levels of nesting; a config needs three

// Reads a JSON file of expectations and waivers into a ValidateConfig and finds the waiver that
// covers a rule in a given check. loadConfig walks the top-level keys and passes each waiver
// object to readWaiver, which refuses one without a rule, a reason or a pattern that compiles. An
// unknown key or wrong type ends the load with false and a reason in error, so a misspelt setting
// is never silently skipped. Patterns must match a whole check id: "split" does not cover
// "split.blocks".
bool matchesWhole(const std::string& pattern, const std::string& text) {
    return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> knownRules() {
    std::vector<std::string> ids;
    for (const CheckInfo& check : allChecks()) ids.emplace_back(check.id);
    for (const RuleInfo& rule : environmentRules()) ids.emplace_back(rule.id);
    return ids;
}

bool readWaiver(const nlohmann::json& entry, Waiver& waiver, std::string& error) {
    if (!entry.is_object()) return error = "each waiver must be an object", false;
    for (const auto& [key, value] : entry.items()) {
        if (key == "rule" && value.is_string()) waiver.rule = value.get<std::string>();
        else if (key == "in" && value.is_string()) waiver.inCheck = value.get<std::string>();
        else if (key == "reason" && value.is_string()) waiver.reason = value.get<std::string>();
        else return error = "waiver key '" + key + "' is unknown or not a string", false;
    }
    if (waiver.rule.empty()) return error = "a waiver needs a \"rule\"", false;
    const std::vector<std::string> rules = knownRules();
    if (std::find(rules.begin(), rules.end(), waiver.rule) == rules.end()) {
        const std::optional<std::string> meant = nearestName(waiver.rule, rules);
        error = "a waiver names the rule '" + waiver.rule + "', which is neither a check nor a rule of the validator" +
                (meant ? "; did you mean '" + *meant + "'?" : " (nqhost validate --list shows them)");
        return false;
    }
    if (waiver.reason.find_first_not_of(" \t") == std::string::npos) {
        return error = "the waiver of '" + waiver.rule + "' has no reason; every waiver must say why", false;
    }
    try {
        std::regex checkPattern(waiver.inCheck.empty() ? ".*" : waiver.inCheck);
    } catch (const std::regex_error&) {
        return error = "the waiver of '" + waiver.rule + "' has a bad \"in\" pattern", false;
    }
    return true;
}

// "line L, column C (byte B)" of the byte at `offset`, all counted from 1.
std::string placeOf(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    const size_t lineStart = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1; // npos + 1 is 0
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) + " (byte " +
           std::to_string(offset + 1) + ")";
}

// The parser's own words without its prefix and place: "syntax error while parsing value - ...".
std::string parserReason(const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (const size_t end = text.find("] "); text.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
        text.erase(0, end + 2);
    }
    if (const size_t end = text.find(": "); text.rfind("parse error", 0) == 0 && end != std::string::npos) {
        text.erase(0, end + 2);
    }
    return text;
}

// The offset of the bracket, outside strings, that opens the level past kDeepest.
size_t tooDeepAt(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{') && ++depth > kDeepest) {
            return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Builds the document as nlohmann's own parser does, but no deeper than kDeepest,
// and keeps where and why a parse failed.
class ConfigDocument : public nlohmann::json_sax<nlohmann::json> {
public:
    nlohmann::json root;
    std::string failure;
    size_t failedAt = 0;
    bool tooDeep = false;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(value); }
    bool binary(binary_t& value) override { return scalar(nlohmann::json::binary(value)); }
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool key(string_t& name) override { return pendingKey = name, true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t charactersRead, const std::string&, const nlohmann::json::exception& error) override {
        failure = parserReason(error);
        failedAt = charactersRead > 0 ? charactersRead - 1 : 0;
        return false;
    }

private:
    bool scalar(nlohmann::json value) {
        add(std::move(value));
        return true;
    }
    nlohmann::json& add(nlohmann::json value) {
        if (levels.empty()) return root = std::move(value);
        nlohmann::json& level = *levels.back();
        if (level.is_array()) return level.emplace_back(std::move(value));
        return level[pendingKey] = std::move(value);
    }
    bool open(nlohmann::json container) {
        if (static_cast<int>(levels.size()) >= kDeepest) return tooDeep = true, false;
        levels.push_back(&add(std::move(container)));
        return true;
    }
    bool close() {
        levels.pop_back();
        return true;
    }

    std::vector<nlohmann::json*> levels;
    std::string pendingKey;
};

} // namespace

const Waiver* ValidateConfig::waiverFor(const std::string& rule, const std::string& checkId) const {
    for (const Waiver& waiver : waivers) {
        // The first match in file order wins, and the pointer refers into waivers, so it lasts
        // only while that vector is unchanged.
        if (waiver.rule == rule && (waiver.inCheck.empty() || matchesWhole(waiver.inCheck, checkId))) return &waiver;
    }
    return nullptr;
}

std::string configBeside(const std::string& libraryPath) {
    return utf8FromPath(pathFromUtf8(libraryPath).replace_extension(".nqvalidate.json"));
}

namespace {

// The document of a config file, or false with where and why it is not JSON.
bool parseConfig(const std::string& path, nlohmann::json& root, std::string& error) {
    std::vector<unsigned char> bytes;
    if (!readRegularFile(path, bytes, error)) return error = "cannot read config '" + path + "': " + error, false;
    noteCommandInput(path);
    const std::string text(bytes.begin(), bytes.end());
    ConfigDocument document;
    if (!nlohmann::json::sax_parse(text, &document)) {
        const std::string reason = document.tooDeep ? placeOf(text, tooDeepAt(text)) + ": nested deeper than " +
                                                          std::to_string(kDeepest) + " levels"
                                                    : placeOf(text, document.failedAt) + ": " + document.failure;
        return error = "config '" + path + "' is not valid JSON: " + reason, false;
    }
    if (!document.root.is_object()) {
        return error = "config '" + path + "' is a JSON " + document.root.type_name() + ", not an object", false;
    }
    root = std::move(document.root);
    return true;
}

bool readExpectations(const nlohmann::json& value, ValidateConfig& config, std::string& error) {
    for (const auto& [name, setting] : value.items()) {
        if (name == "outputNeverNegativeZero" && setting.is_boolean()) config.outputNeverNegativeZero = setting;
        else if (name == "sleepOnEveryProcessCall" && setting.is_boolean()) config.sleepOnEveryProcessCall = setting;
        else if (name == "neverSleeps" && setting.is_boolean()) config.neverSleeps = setting;
        else if (name == "splitTolerance" && setting.is_number() && setting.get<double>() >= 0.0) config.splitTolerance = setting;
        else return error = "expectation '" + name + "' is unknown or has a bad value", false;
    }
    if (config.neverSleeps && config.sleepOnEveryProcessCall) {
        return error = "expectations 'neverSleeps' and 'sleepOnEveryProcessCall' cannot both hold", false;
    }
    return true;
}

} // namespace

bool loadConfig(const std::string& path, ValidateConfig& config, std::string& error) {
    nlohmann::json root;
    if (!parseConfig(path, root, error)) return false;
    config.path = path;
    for (const auto& [key, value] : root.items()) {
        if (key == "module" && value.is_string()) {
            config.module = value.get<std::string>();
        } else if (key == "expectations" && value.is_object()) {
            if (!readExpectations(value, config, error)) return error = "config '" + path + "': " + error, false;
        } else if (key == "waivers" && value.is_array()) {
            for (const auto& entry : value) {
                Waiver waiver;
                if (!readWaiver(entry, waiver, error)) return error = "config '" + path + "': " + error, false;
                config.waivers.push_back(waiver);
            }
        } else {
            return error = "config '" + path + "': key '" + key + "' is unknown or has the wrong type", false;
        }
    }
    return true;
}

bool configFitsModule(const ValidateConfig& config, const std::string& library, const std::string& moduleName,
                      std::string& error) {
    if (config.module.empty() || config.module == moduleName) return true;
    error = "config '" + config.path + "' is for the module \"" + config.module + "\", and '" + library + "' holds \"" +
            moduleName + "\"";
    return false;
}

bool resolveLibraryConfig(const ConfigChoice& choice, const std::string& library, ValidateConfig& config,
                          std::string& error) {
    noteCommandInput(library);
    const std::string beside = configBeside(library);
    std::error_code ignored;
    // Any file there, a FIFO, a folder or a link to nothing as well, is that library's config.
    const bool besideExists = std::filesystem::exists(std::filesystem::symlink_status(pathFromUtf8(beside), ignored));
    if (choice.none) {
        if (besideExists) config.ignored = beside;
        return true;
    }
    if (!choice.path.empty()) {
        config.source = ConfigSource::Option;
        return loadConfig(choice.path, config, error);
    }
    if (!besideExists) return true;
    config.source = ConfigSource::BesideLibrary;
    if (loadConfig(beside, config, error)) {
        return true;
    }
    error += " (--no-config validates without it)";
    return false;
}
