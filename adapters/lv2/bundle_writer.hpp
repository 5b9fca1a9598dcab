// SPDX-License-Identifier: MIT
// Writes an LV2 bundle for a module library: manifest.ttl, the plugin description
// generated from the module's pins, the adapter binary and the library itself.
#pragma once

#include "adapters/common/plugin_ports.hpp"

#include <string>

// The files' base name is the library's ("korvane.so" -> korvane.ttl, korvane_lv2.so).
// False with the reason in `error`.
bool writeLv2Bundle(const PluginDescription& description, const std::string& libraryPath,
                    const std::string& adapterPath, const std::string& bundleDir, std::string& error);

// The plugin description alone (the text of the plugin .ttl).
std::string pluginTurtle(const PluginDescription& description);
