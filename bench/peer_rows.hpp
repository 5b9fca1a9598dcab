// SPDX-License-Identifier: MIT
// Rows that time other projects' filter plugins through their own plugin interface
// (LV2 through lilv, LADSPA), beside korvane at the same order through our LV2 and
// LADSPA adapters, driven as the peers of that format are, and through our host:
// mono, steady controls, noise in, ns per sample. A plugin that is not installed
// leaves its rows out with a note on stderr naming its package.
#pragma once

#include <string>

inline constexpr int kPeerOrders[] = {2, 8, 16};
inline constexpr int kPeerBlocks[] = {64, 256, 1024};

// The row names the comparison reads: peerRowName(peer, order, block).
inline constexpr const char* kKorvaneHostPeer = "korvane-nqhost";
inline constexpr const char* kKorvaneLv2Peer = "korvane-lv2";
inline constexpr const char* kKorvaneLadspaPeer = "korvane-ladspa";
inline constexpr const char* kOtherPeers[] = {"lsp-para-eq-rlc-lowpass", "swh-buttlow-iir", "swh-lowpass-iir",
                                              "caps-eq4p-peaking-cascade"};

inline std::string peerRowName(const std::string& peer, int order, int block) {
    return "peer/" + peer + "/order:" + std::to_string(order) + "/block:" + std::to_string(block);
}

void registerPeerRows();
