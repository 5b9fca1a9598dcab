// SPDX-License-Identifier: MIT
// nqhost lv2-bundle: writes an LV2 bundle that publishes a module library.
#include "lv2_bundle_command.hpp"

#include "module_session.hpp"

#include "adapters/lv2/bundle_writer.hpp"
#include "host/services/command_line.hpp"

#include <cstdio>
#include <filesystem>

namespace {

// The adapter the build leaves beside nqhost.
std::string defaultAdapter() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : (self.parent_path() / "adapters" / "nq_lv2.so").string();
}

} // namespace

int runLv2Bundle(int argc, char** argv) {
    CLI::App app{"Writes an LV2 bundle for a module library: manifest.ttl, the plugin description generated\n"
                 "from the module's pins, the adapter binary and a copy of the library. A module with ranged\n"
                 "sample inputs is published twice: with CV ports, and with controls in their place.",
                 "nqhost lv2-bundle"};
    std::string libraryPath, outDir, adapterPath;
    app.add_option("LIB", libraryPath, "module library (.so)")->required();
    app.add_option("--out", outDir, "bundle directory to write (for example korvane.lv2)")->required();
    app.add_option("--adapter", adapterPath, "the LV2 adapter binary (default: adapters/nq_lv2.so beside nqhost)");
    finishParser(app, "  nqhost lv2-bundle dist/linux-x64/korvane.so --out ~/.lv2/korvane.lv2\n");
    return runCommand(app, argc, argv, [&] {
        if (adapterPath.empty()) adapterPath = defaultAdapter();
        if (!std::filesystem::is_regular_file(adapterPath)) {
            throw CommandFailure("no LV2 adapter at '" + adapterPath + "' (give --adapter PATH)");
        }
        const LoadedModule module = loadModule(libraryPath);
        std::string error;
        const std::optional<PluginDescription> description = describePlugin(*module.library, error);
        if (!description) throw CommandFailure(error);
        if (!writeLv2Bundle(*description, libraryPath, adapterPath, outDir, error)) throw CommandFailure(error);
        std::printf("wrote %s: %s, %zu ports%s\n", outDir.c_str(), description->moduleName.c_str(),
                    description->ports.size(), description->hasRangedInputs() ? ", CV and control forms" : "");
        return 0;
    });
}
