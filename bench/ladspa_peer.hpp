// SPDX-License-Identifier: MIT
// Loads a LADSPA plugin by file and label, as a LADSPA host does: from LADSPA_PATH
// (the usual system folders when it is unset), or from the path given, through its
// ladspa_descriptor.
#pragma once

#include "peer_plugin.hpp"

// The plugin `label` of `fileName` (e.g. "caps.so", searched for; a name with a slash
// is the file itself), active, with its first audio input
// and output connected to the buffers and `controls` set; null with `error` set.
std::unique_ptr<PeerPlugin> makeLadspaPeer(const std::string& fileName, const std::string& label,
                                           const std::vector<PeerControl>& controls, uint32_t capacity,
                                           std::string& error);
