// SPDX-License-Identifier: MIT
// The Turtle of an LV2 bundle for a module library: manifest.ttl, and the plugin
// description generated from the module's pins. nqhost lv2-bundle writes them beside
// the adapter binary and a copy of the library.
#pragma once

#include "adapters/common/plugin_ports.hpp"

#include <string>

// The names of a bundle's files, from the library's base name ("korvane.so" -> korvane).
struct BundleFiles {
    std::string manifest;    // manifest.ttl
    std::string description; // korvane.ttl
    std::string adapter;     // korvane_lv2.so
    std::string library;     // korvane.so
};
BundleFiles bundleFiles(const std::string& stem);

// The first line of every manifest.ttl written here, and of no other: the mark of a
// bundle that nqhost lv2-bundle may replace whole.
inline constexpr char kManifestFirstLine[] = "# LV2 bundle written by nqhost lv2-bundle, which replaces it whole.";

// The text of manifest.ttl: each plugin URI with its binary and its description.
std::string manifestTurtle(const PluginDescription& description, const BundleFiles& files);

// The IRIs the bundle's Turtle writes between < and > (the plugin URIs, the files
// manifest.ttl names) that Turtle cannot hold as they are, quoted and joined with
// ", "; empty when there are none.
std::string irisTurtleCannotHold(const PluginDescription& description, const BundleFiles& files);

// The plugin description alone (the text of the plugin .ttl).
std::string pluginTurtle(const PluginDescription& description);
