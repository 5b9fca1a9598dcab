// SPDX-License-Identifier: MIT
#include "peer_comparison.hpp"

#include "peer_rows.hpp"

#include <cstdio>

namespace {

constexpr double kGoalSpeedUp = 1.3; // korvane at least this many times faster than the fastest peer

// Prints one pair of columns: 2.0 ns against a peer's 3.0 ns gives 1.50. A row that did not run
// gets dashes of the same widths, which keeps the columns aligned.
void printSpeedUp(double korvaneNs, double peerNs) {
    if (korvaneNs > 0.0) {
        std::printf(" %8.3f %7.2f", korvaneNs, peerNs / korvaneNs);
    } else {
        std::printf(" %8s %7s", "-", "-");
    }
}

} // namespace

void printPeerComparison(const std::function<double(const std::string& row)>& nsPerSample) {
    bool header = false;
    for (int order : kPeerOrders) {
        for (int block : kPeerBlocks) {
            const char* fastest = nullptr;
            double fastestNs = 0.0;
            for (const char* peer : kOtherPeers) {
                const double ns = nsPerSample(peerRowName(peer, order, block));
                // A figure of 0 means the row did not run and must not win as the fastest. On a
                // tie the peer listed first stays.
                if (ns > 0.0 && (fastest == nullptr || ns < fastestNs)) {
                    fastest = peer;
                    fastestNs = ns;
                }
            }
            if (fastest == nullptr) continue;
            // Held back until the first line that has a peer to compare with.
            if (!header) {
                std::printf("\nkorvane against the fastest other plugin, ns per sample and times faster (goal %.2f)\n",
                            kGoalSpeedUp);
                std::printf("%5s %5s  %-27s %8s %8s %7s %8s %7s  %s\n", "order", "block", "fastest peer", "ns",
                            "nqhost", "x", "lv2", "x", "goal");
                header = true;
            }
            std::printf("%5d %5d  %-27s %8.3f", order, block, fastest, fastestNs);
            const double hostNs = nsPerSample(peerRowName(kKorvaneHostPeer, order, block));
            printSpeedUp(hostNs, fastestNs);
            printSpeedUp(nsPerSample(peerRowName(kKorvaneLv2Peer, order, block)), fastestNs);
            // The goal is judged on the host's figure alone, and on the unrounded ratio: 1.296
            // prints as 1.30 yet counts as missed. Without a host figure the column stays empty.
            if (hostNs > 0.0) std::printf("  %s", fastestNs / hostNs >= kGoalSpeedUp ? "met" : "MISSED");
            std::printf("\n");
        }
    }
}
