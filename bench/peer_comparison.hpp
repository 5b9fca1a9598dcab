// SPDX-License-Identifier: MIT
// After a run with the peer rows: at each order and block, the fastest other project's
// plugin and how many times faster korvane runs than the fastest of each round,
// through each of our adapters and through our host; and what each adapter costs per
// call over our host.
#pragma once

#include "ratio_reporter.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Korvane at least this many times faster than the fastest peer, through each adapter.
inline constexpr double kPeerGoalSpeedUp = 1.3;
// Our adapters, whose rows the peer goal judges, with how the record names them.
inline constexpr std::pair<const char*, const char*> kKorvaneAdapters[] = {{"korvane-lv2", "our LV2 adapter"},
                                                                          {"korvane-ladspa", "our LADSPA adapter"}};
// An adapter's run over a call through our host, at one stage and this block.
inline constexpr int kAdapterCostBlock = 64;
inline constexpr double kAdapterCostLimitNs = 15.0;

struct PeerPoint {
    int order = 0, block = 0;
    std::string fastest;        // the other plugin of the least median cycles
    double fastestCycles = 0.0; // its median cycles per sample
    // By korvane's row name: its speed-ups over the rounds, none where it did not run.
    std::map<std::string, std::optional<RatioReporter::Verdict>> speedUps;
};

// The points at which some other plugin ran.
std::vector<PeerPoint> comparePeers(const RatioReporter& reporter);

// The adapter's ns per call over our host in each round: the difference of their
// cycles per sample times the block, at the cycle probe's cycle time.
std::vector<double> adapterCostNs(const RatioReporter& reporter, const std::string& adapterPeer);

// Prints nothing when no peer row ran.
void printPeerComparison(const std::vector<PeerPoint>& points);
