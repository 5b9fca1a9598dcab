// SPDX-License-Identifier: MIT
#include "validate_config.hpp"

#include "host/services/command_inputs.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

bool matchesWhole(const std::string& pattern, const std::string& text) {
    return std::regex_match(text, std::regex(pattern));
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

} // namespace

const Waiver* ValidateConfig::waiverFor(const std::string& rule, const std::string& checkId) const {
    for (const Waiver& waiver : waivers) {
        if (waiver.rule == rule && (waiver.inCheck.empty() || matchesWhole(waiver.inCheck, checkId))) return &waiver;
    }
    return nullptr;
}

std::string configBeside(const std::string& libraryPath) {
    return std::filesystem::path(libraryPath).replace_extension(".nqvalidate.json").string();
}

bool loadConfig(const std::string& path, ValidateConfig& config, std::string& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) != S_IFREG) {
        return error = "cannot read config '" + path + "': it is not a regular file", false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return error = "cannot read config '" + path + "'", false;
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(file, nullptr, false);
    } catch (const std::exception&) { // a read error of the stream itself
        return error = "cannot read config '" + path + "'", false;
    }
    if (root.is_discarded() || !root.is_object()) return error = "config '" + path + "' is not a JSON object", false;
    noteCommandInput(path);
    config.path = path;
    for (const auto& [key, value] : root.items()) {
        if (key == "module" && value.is_string()) continue; // documents which module the file is for
        if (key == "expectations" && value.is_object()) {
            for (const auto& [name, setting] : value.items()) {
                if (name == "outputNeverNegativeZero" && setting.is_boolean()) config.outputNeverNegativeZero = setting;
                else if (name == "sleepOnEveryProcessCall" && setting.is_boolean()) config.sleepOnEveryProcessCall = setting;
                else if (name == "splitTolerance" && setting.is_number() && setting.get<double>() >= 0.0) {
                    config.splitTolerance = setting;
                } else {
                    return error = "config '" + path + "': expectation '" + name + "' is unknown or has a bad value", false;
                }
            }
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

bool resolveLibraryConfig(const ConfigChoice& choice, const std::string& library, ValidateConfig& config,
                          std::string& error) {
    noteCommandInput(library);
    const std::string beside = configBeside(library);
    std::error_code ignored;
    const bool besideExists = std::filesystem::is_regular_file(beside, ignored);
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
    if (loadConfig(beside, config, error)) return true;
    error += " (--no-config validates without it)";
    return false;
}
