// SPDX-License-Identifier: MIT
#include "peer_comparison.hpp"

#include "baseline_rows.hpp"
#include "peer_rows.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Korvane's rows in the comparison: each adapter, then our host for context.
std::vector<std::string> korvanePaths() {
    std::vector<std::string> paths;
    for (const auto& [peer, how] : kKorvaneAdapters) paths.emplace_back(peer);
    paths.emplace_back(kKorvaneHostPeer);
    return paths;
}

} // namespace

std::vector<PeerPoint> comparePeers(const RatioReporter& reporter) {
    std::vector<PeerPoint> points;
    for (int order : kPeerOrders) {
        for (int block : kPeerBlocks) {
            PeerPoint point{order, block, "", 0.0, {}};
            std::map<RatioReporter::Slot, double> fastestOfRound;
            for (const char* peer : kOtherPeers) {
                const RatioReporter::Figure* figure = reporter.find(peerRowName(peer, order, block));
                if (figure == nullptr) continue;
                const double cycles = figure->cyclesPerSample() > 0.0 ? figure->cyclesPerSample() : figure->nsPerSample();
                if (point.fastest.empty() || cycles < point.fastestCycles) {
                    point.fastest = peer;
                    point.fastestCycles = cycles;
                }
                for (const auto& [slot, value] : RatioReporter::bySlot(*figure)) {
                    const auto [at, added] = fastestOfRound.try_emplace(slot, value);
                    if (!added) at->second = std::min(at->second, value);
                }
            }
            if (point.fastest.empty()) continue;
            for (const std::string& korvane : korvanePaths()) {
                const RatioReporter::Figure* figure = reporter.find(peerRowName(korvane, order, block));
                std::vector<double> speedUps;
                if (figure != nullptr) {
                    for (const auto& [slot, value] : RatioReporter::bySlot(*figure)) {
                        const auto fastest = fastestOfRound.find(slot);
                        if (fastest != fastestOfRound.end() && value > 0.0) speedUps.push_back(fastest->second / value);
                    }
                }
                point.speedUps[korvane] = RatioReporter::judge(speedUps, kPeerGoalSpeedUp, true);
            }
            points.push_back(point);
        }
    }
    return points;
}

std::vector<double> adapterCostNs(const RatioReporter& reporter, const std::string& adapterPeer) {
    const RatioReporter::Figure* adapter = reporter.find(peerRowName(adapterPeer, 2, kAdapterCostBlock));
    const RatioReporter::Figure* host = reporter.find(peerRowName(kKorvaneHostPeer, 2, kAdapterCostBlock));
    const RatioReporter::Figure* probe = reporter.find(kCycleProbeRow);
    if (adapter == nullptr || host == nullptr) return {};
    // Cycles where both rows have them, at the run's cycle time; else their times.
    const bool cycles = probe != nullptr && adapter->cyclesPerSample() > 0.0 && host->cyclesPerSample() > 0.0;
    const double nsPerValue = cycles ? probe->nsPerSample() : 1.0;
    RatioReporter::Figure adapterTimes = *adapter, hostTimes = *host;
    if (!cycles) adapterTimes.cycleRepetitions.clear(), hostTimes.cycleRepetitions.clear();
    const std::map<RatioReporter::Slot, double> hostValues = RatioReporter::bySlot(hostTimes);
    std::vector<double> costs;
    for (const auto& [slot, value] : RatioReporter::bySlot(adapterTimes)) {
        const auto other = hostValues.find(slot);
        if (other != hostValues.end()) costs.push_back((value - other->second) * kAdapterCostBlock * nsPerValue);
    }
    return costs;
}

void printPeerComparison(const std::vector<PeerPoint>& points) {
    if (points.empty()) return;
    const std::vector<std::string> paths = korvanePaths();
    std::printf("\nkorvane against the fastest other plugin of each round, times faster: median (rounds at least "
                "%.2f)\n%5s %5s  %-27s %8s", kPeerGoalSpeedUp, "order", "block", "fastest peer", "cycles");
    for (const std::string& path : paths) std::printf(" %22s", path.c_str());
    std::printf("\n");
    for (const PeerPoint& point : points) {
        std::printf("%5d %5d  %-27s %8.2f", point.order, point.block, point.fastest.c_str(), point.fastestCycles);
        for (const std::string& path : paths) {
            const auto& verdict = point.speedUps.at(path);
            if (verdict) {
                std::printf(" %7.2f (%2d/%2d) %-6s", verdict->median, verdict->within, verdict->rounds,
                            verdict->met ? "met" : "MISSED");
            } else {
                std::printf(" %22s", "-");
            }
        }
        std::printf("\n");
    }
}
