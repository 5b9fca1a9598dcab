// SPDX-License-Identifier: MIT
// Module-specific expectations and waivers, read from a JSON file.
#pragma once

#include <regex>
#include <string>
#include <vector>

struct Waiver {
    std::string rule;    // the check or environment rule id it waives
    std::string inCheck; // regex of the check ids it applies in; empty = every check
    std::string reason;  // mandatory
};

// Where a library's config came from.
enum class ConfigSource { None, Option, BesideLibrary };

struct ValidateConfig {
    std::string path; // empty: no config
    std::string module; // the module's name the config says it is for; empty: not said
    ConfigSource source = ConfigSource::None;
    std::string ignored; // the config beside the library that --no-config left out
    bool outputNeverNegativeZero = false; // outputs must never hold -0.0
    bool sleepOnEveryProcessCall = false; // every process call sends Sleep
    bool neverSleeps = false;             // by design the module never asks to sleep
    double splitTolerance = 0.0;          // largest difference between one block and the same split up
    std::vector<Waiver> waivers;

    // The waiver that covers this rule in this check, or null.
    const Waiver* waiverFor(const std::string& rule, const std::string& checkId) const;
};

// The config that belongs beside a library file: korvane.so -> korvane.nqvalidate.json.
std::string configBeside(const std::string& libraryPath);

// False with a reason on a file that is missing or no regular file (a FIFO is never
// waited for), JSON that does not parse (where and why), a document that is no
// object, an unknown key, expectations that contradict each other, a waiver of a rule that is neither a check nor an
// environment rule, a waiver without a reason or a bad regex. Notes the file as an
// input of the command.
bool loadConfig(const std::string& path, ValidateConfig& config, std::string& error);

// False with both names when the config names a module ("module") that is not
// `moduleName`, the one `library` describes.
bool configFitsModule(const ValidateConfig& config, const std::string& library, const std::string& moduleName,
                      std::string& error);

// How the command chose configs.
struct ConfigChoice {
    std::string path;            // --config: for every library
    bool none = false;           // --no-config
};

// The config a library is validated with: --config's for every library, none with
// --no-config, otherwise what is beside the library (configBeside) when anything is,
// which must then be a config. Notes the library and the config read as the
// command's inputs.
bool resolveLibraryConfig(const ConfigChoice& choice, const std::string& library, ValidateConfig& config,
                          std::string& error);
