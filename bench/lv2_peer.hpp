// SPDX-License-Identifier: MIT
// Loads an LV2 plugin through lilv, as an LV2 host does, and offers it the features
// hosts commonly give: urid:map and unmap, the options (block lengths, sample rate)
// and bounded block lengths. A plugin that requires any other feature is refused.
#pragma once

#include "peer_plugin.hpp"

// The plugin `uri`, from the system's LV2 folders (LV2_PATH) when `bundle` is empty,
// otherwise from that bundle folder alone; active, its audio connected to the buffers
// and `controls` set by port symbol; null with `error` set.
std::unique_ptr<PeerPlugin> makeLv2Peer(const std::string& uri, const std::string& bundle,
                                        const std::vector<PeerControl>& controls, uint32_t capacity,
                                        std::string& error);
