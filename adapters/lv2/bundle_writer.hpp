// SPDX-License-Identifier: MIT
// The Turtle of an LV2 bundle for a module library: manifest.ttl, the plugins'
// description (one plugin per form) and their presets. nqhost lv2-bundle writes them
// beside the adapter binary, a copy of the library and of its plugin description,
// which the adapter reads to publish the same forms.
#pragma once

#include "adapters/common/plugin_forms.hpp"

#include <string>
#include <vector>

// The names of a bundle's files, from the library's base name ("korvane.so" -> korvane).
struct BundleFiles {
    std::string manifest;          // manifest.ttl
    std::string description;       // korvane.ttl
    std::string presets;           // presets.ttl, when a form has presets
    std::string adapter;           // korvane_lv2.so
    std::string library;           // korvane.so
    std::string pluginDescription; // korvane.nqplugin.json, when the module has one

    std::vector<std::string> all() const;
};
BundleFiles bundleFiles(const std::string& stem);

// The first line of every manifest.ttl written here, and of no other: the mark of a
// bundle that nqhost lv2-bundle may replace whole.
inline constexpr char kManifestFirstLine[] = "# LV2 bundle written by nqhost lv2-bundle, which replaces it whole.";

// The text of manifest.ttl: each plugin URI with its binary and its description, and
// each preset with its file.
std::string manifestTurtle(const PluginCatalogue& plugins, const BundleFiles& files);

// The IRIs the bundle's Turtle writes between < and > (the plugin and preset URIs,
// the files manifest.ttl names, the maintainer's) that Turtle cannot hold as they
// are, quoted and joined with ", "; empty when there are none.
std::string irisTurtleCannotHold(const PluginCatalogue& plugins, const BundleFiles& files);

// The plugins' description (the text of NAME.ttl) and their presets (presets.ttl,
// empty when no form has any).
std::string pluginTurtle(const PluginCatalogue& plugins);
std::string presetsTurtle(const PluginCatalogue& plugins);

// A preset's URI: its form's URI and the preset's name as a slug.
std::string presetUri(const PluginForm& form, const PluginPreset& preset);
