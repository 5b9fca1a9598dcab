// SPDX-License-Identifier: MIT
// nqhost lv2-bundle: writes an LV2 bundle that publishes a module library.
#include "lv2_bundle_command.hpp"

#include "module_session.hpp"

#include "adapters/lv2/bundle_writer.hpp"
#include "host/services/command_inputs.hpp"
#include "host/services/command_line.hpp"
#include "host/services/command_options.hpp"
#include "host/services/printable_text.hpp"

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
    "Writes an LV2 bundle for a module library: manifest.ttl, the plugins' description, their\n"
    "presets, the adapter binary, a copy of the library and of its plugin description. The\n"
    "plugin description NAME.nqplugin.json beside the library names each form the module is\n"
    "published in; without one, a module with ranged sample inputs is published twice: with CV\n"
    "ports, and with controls in their place.",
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
    const std::optional<PluginDescription> pins = describePlugin(*module.library, error);
    if (!pins) throw CommandFailure(error);
    const std::string descriptionPath = pluginDescriptionPathOf(options.libraryPath);
    const std::optional<PluginCatalogue> plugins = pluginCatalogue(*pins, descriptionPath, error);
    if (!plugins) throw CommandFailure(error);
    if (plugins->described) noteCommandInput(descriptionPath); // copied into the bundle
    if (!writeLv2Bundle(*plugins, options.libraryPath, descriptionPath, adapterPath, options.outDir, error)) {
        throw CommandFailure(error);
    }
    std::printf("wrote %s: %s, %zu form%s%s\n", options.outDir.c_str(), printableText(plugins->moduleName).c_str(),
                plugins->forms.size(), plugins->forms.size() == 1 ? "" : "s",
                plugins->described ? ", from its plugin description" : ", by the generic rules");
    for (const std::string& pin : plugins->leftOut) std::printf("  left out: pin %s\n", printableText(pin).c_str());
    return ExitStatus::Success;
}

} // namespace

int runLv2Bundle(int argc, char** argv) { return runCommand(argc, argv, kText, addOptions, run); }
