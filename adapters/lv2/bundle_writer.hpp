// SPDX-License-Identifier: MIT
// Writes an LV2 bundle for a module library: manifest.ttl, the plugins' description
// (one plugin per form), their presets, the adapter binary, the library itself and
// its plugin description, which the adapter reads to publish the same forms.
#pragma once

#include "adapters/common/plugin_forms.hpp"

#include <string>

// The files' base name is the library's ("korvane.so" -> korvane.ttl, korvane_lv2.so,
// korvane.nqplugin.json when `descriptionPath` names one). False with the reason in
// `error`.
bool writeLv2Bundle(const PluginCatalogue& plugins, const std::string& libraryPath, const std::string& descriptionPath,
                    const std::string& adapterPath, const std::string& bundleDir, std::string& error);

// The bundle's texts: manifest.ttl, NAME.ttl and presets.ttl (empty when no form has
// presets).
std::string manifestTurtle(const PluginCatalogue& plugins, const std::string& stem);
std::string pluginTurtle(const PluginCatalogue& plugins);
std::string presetsTurtle(const PluginCatalogue& plugins);

// A preset's URI: its form's URI and the preset's name as a slug.
std::string presetUri(const PluginForm& form, const PluginPreset& preset);
