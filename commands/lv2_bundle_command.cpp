// SPDX-License-Identifier: MIT
// nqhost lv2-bundle: writes an LV2 bundle that publishes a module library.
#include "lv2_bundle_command.hpp"

#include "module_session.hpp"

#include "adapters/lv2/bundle_writer.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"

#include <cstdio>
#include <filesystem>

namespace {

// The adapter the build leaves beside nqhost.
std::string defaultAdapter() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : (self.parent_path() / "adapters" / "nq_lv2.so").string();
}

struct Options {
    std::string libraryPath, outDir, adapterPath;
    int timeoutMs = kDefaultCallLimitMs;
};

const CommandText kText{
    "lv2-bundle",
    "Writes an LV2 bundle for a module library: manifest.ttl, the plugin description generated\n"
    "from the module's pins, the adapter binary and a copy of the library. A module with ranged\n"
    "sample inputs is published twice: with CV ports, and with controls in their place.",
    "  nqhost lv2-bundle dist/linux-x64/korvane.so --out ~/.lv2/korvane.lv2\n"};

void addOptions(CLI::App& app, Options& options) {
    app.add_option("LIB", options.libraryPath, "module library (.so)")->required();
    addModuleTimeoutOption(app, options.timeoutMs);
    app.add_option("--out", options.outDir, "bundle directory to write (for example korvane.lv2)")
        ->required()
        ->type_name("DIR");
    app.add_option("--adapter", options.adapterPath,
                   "the LV2 adapter binary (default: adapters/nq_lv2.so beside nqhost)")
        ->type_name("FILE");
}

ExitStatus run(const Options& options) {
    const std::string adapterPath = options.adapterPath.empty() ? defaultAdapter() : options.adapterPath;
    if (!std::filesystem::is_regular_file(adapterPath)) {
        throw CommandFailure("no LV2 adapter at '" + adapterPath + "' (give --adapter PATH)");
    }
    noteCommandInput(adapterPath); // copied into the bundle
    const LoadedModule module = loadModule(options.libraryPath, options.timeoutMs);
    std::string error;
    const std::optional<PluginDescription> description = describePlugin(*module.library, error);
    if (!description) throw CommandFailure(error);
    if (!writeLv2Bundle(*description, options.libraryPath, adapterPath, options.outDir, error)) {
        throw CommandFailure(error);
    }
    std::printf("wrote %s: %s, %zu ports%s\n", options.outDir.c_str(), description->moduleName.c_str(),
                description->ports.size(), description->hasRangedInputs() ? ", CV and control forms" : "");
    return ExitStatus::Success;
}

} // namespace

int runLv2Bundle(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
