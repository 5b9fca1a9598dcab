// SPDX-License-Identifier: MIT
#include "peer_rows.hpp"

#include "filter_response.hpp"
#include "filter_rig.hpp"
#include "ladspa_peer.hpp"
#include "row_counters.hpp"
#ifdef NQ_BENCH_LILV
#include "lv2_peer.hpp"
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <vector>

namespace {

// 1 kHz and Q 0.707 at 44.1 kHz, as the module rows run korvane.
constexpr float kCutoffHz = 1000.0f;
constexpr float kQ = 0.707f;

enum class Interface { Lv2, Ladspa };

// What a row checks before it is timed: a low-pass of the row's order, or for an
// equalizer timed as a like-sized cascade, that its bands really cut.
enum class Shape { LowPass, PeakingCut };

struct Peer {
    const char* name;
    const char* package; // the Debian package that installs it
    Interface interface;
    std::string source;  // LV2 URI, or LADSPA file
    std::string where;   // LV2 bundle folder ("" for the system's), or LADSPA label
    std::vector<int> orders;
    Shape shape;
    std::function<std::vector<PeerControl>(int order)> controls;
};

std::string lv2BundleOfKorvane() { return std::string(NQ_DIST_DIR) + "/lv2/korvane.lv2"; }
std::string ladspaFileOfKorvane() { return std::string(NQ_DIST_DIR) + "/ladspa/korvane_ladspa.so"; }

// Korvane's audio form as a low-pass of the row's order: the cutoff in Hz and the Q as
// they are, no gain compensation, stages a list index. `name` gives a port's name in
// the plugin's format from its LV2 symbol and its LADSPA name.
std::vector<PeerControl> korvaneLowPass(int order, std::string (*name)(const char* symbol, const char* ladspaName)) {
    return {{name("cutoff", "Cutoff (Hz)"), kCutoffHz},
            {name("q", "Q"), kQ},
            {name("type", "Type"), 0.0f},
            {name("gain_compensation", "Gain compensation"), 0.0f},
            {name("stages", "Stages"), static_cast<float>(order / 2 - 1)}};
}

// One band of the parametric equalizer as its own RLC low-pass at the bilinear
// transform: slope x1 is 2nd order, x4 8th; 16th order is two such bands in series.
std::vector<PeerControl> lspLowPass(int order) {
    std::vector<PeerControl> controls;
    for (int band = 0; band < (order > 8 ? 2 : 1); ++band) {
        const std::string n = std::to_string(band);
        controls.insert(controls.end(), {{"ft_" + n, 4.0f},                    // Lo-pass
                                         {"fm_" + n, 0.0f},                    // RLC (BT)
                                         {"s_" + n, order >= 8 ? 3.0f : 0.0f}, // x4 or x1
                                         {"f_" + n, kCutoffHz},
                                         {"q_" + n, kQ}});
    }
    return controls;
}

// Four peaking bands cutting 6 dB around the cutoff: four biquads in series, the size
// of an 8th-order cascade, though not a low-pass.
std::vector<PeerControl> capsPeakingBands(int) {
    std::vector<PeerControl> controls;
    const float centresHz[] = {250.0f, 500.0f, 1000.0f, 2000.0f};
    for (int band = 0; band < 4; ++band) {
        const std::string n(1, static_cast<char>('a' + band));
        controls.insert(controls.end(), {{n + ".mode", 1.0f}, // the peaking band
                                         {n + ".f (Hz)", centresHz[band]},
                                         {n + ".Q", 0.5f},
                                         {n + ".gain (dB)", -6.0f}});
    }
    return controls;
}

const std::vector<Peer>& peers() {
    static const std::vector<Peer> all = {
        {kOtherPeers[0], "lsp-plugins-lv2", Interface::Lv2, "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_mono",
         "", {2, 8, 16}, Shape::LowPass, lspLowPass},
        {kOtherPeers[1], "swh-plugins", Interface::Ladspa, "butterworth_1902.so", "buttlow_iir", {2}, Shape::LowPass,
         [](int) { return std::vector<PeerControl>{{"Cutoff Frequency (Hz)", kCutoffHz}, {"Resonance", kQ}}; }},
        {kOtherPeers[2], "swh-plugins", Interface::Ladspa, "lowpass_iir_1891.so", "lowpass_iir", {2, 8, 16},
         Shape::LowPass,
         [](int order) {
             return std::vector<PeerControl>{{"Cutoff Frequency", kCutoffHz},
                                             {"Stages(2 poles per stage)", static_cast<float>(order / 2)}};
         }},
        {kOtherPeers[3], "caps", Interface::Ladspa, "caps.so", "Eq4p", {8}, Shape::PeakingCut, capsPeakingBands},
        {kKorvaneLv2Peer, "the linux-x64 build", Interface::Lv2, "urn:nqhost:module:rz-korvane2:hz-q",
         lv2BundleOfKorvane(), {2, 8, 16}, Shape::LowPass,
         [](int order) { return korvaneLowPass(order, [](const char* symbol, const char*) { return std::string(symbol); }); }},
        {kKorvaneLadspaPeer, "the linux-x64 build", Interface::Ladspa, ladspaFileOfKorvane(), "rz-korvane2", {2, 8, 16},
         Shape::LowPass,
         [](int order) { return korvaneLowPass(order, [](const char*, const char* ladspaName) { return std::string(ladspaName); }); }},
    };
    return all;
}

std::unique_ptr<PeerPlugin> makePeer(const Peer& peer, int order, uint32_t block, std::string& error) {
    if (peer.interface == Interface::Ladspa) return makeLadspaPeer(peer.source, peer.where, peer.controls(order), block, error);
#ifdef NQ_BENCH_LILV
    return makeLv2Peer(peer.source, peer.where, peer.controls(order), block, error);
#else
    error = "nq_bench was built without lilv (liblilv-dev)";
    return nullptr;
#endif
}

// The octave measured starts at the highest of these (a quarter octave apart) whose
// top still lies above -250 dB: the roll-off nears its asymptote far from the cutoff,
// and the measurement's floor lies between about -270 and -300 dB.
constexpr double kOctaveStartsHz[] = {4000.0, 3360.0, 2830.0, 2380.0, 2000.0, 1680.0, 1410.0};
constexpr double kDeepestTrustedDb = -250.0;
// Within 15 % of the claim: short of the asymptote, a cascade of identical sections
// rolls off a little slower and a Chebyshev design faster (swh's 16th order measures
// about 17.8). That tells 2nd order from 4th and 8th from 6th and 10th; at 16th order
// it tells 12th and 20th apart, not 14th or 18th.
constexpr double kOrderTolerance = 0.15;

// Checks the plugin's response against the row's claim; false with `error` set.
bool isWhatItSays(PeerPlugin& plugin, const Peer& peer, int order, benchmark::State& state, std::string& error) {
    char text[160];
    if (peer.shape == Shape::PeakingCut) {
        const double cutDb = gainDb(plugin, kCutoffHz);
        const double lowDb = gainDb(plugin, 20.0);
        std::snprintf(text, sizeof text, "%s does not cut as set: %.1f dB at 1 kHz, %.1f dB at 20 Hz", peer.name, cutDb,
                      lowDb);
        error = text;
        return cutDb < -3.0 && std::abs(lowDb) < 1.0;
    }
    double startHz = kOctaveStartsHz[std::size(kOctaveStartsHz) - 1];
    for (double hz : kOctaveStartsHz) {
        if (gainDb(plugin, 2.0 * hz) > kDeepestTrustedDb) {
            startHz = hz;
            break;
        }
    }
    const double measured = lowPassOrder(plugin, startHz);
    state.counters["order"] = std::round(measured * 10.0) / 10.0;
    std::snprintf(text, sizeof text, "%s rolls off as order %.2f above %.0f Hz, not %d", peer.name, measured, startHz,
                  order);
    error = text;
    return std::abs(measured - order) <= kOrderTolerance * order;
}

void fillNoise(float* samples, uint32_t count) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (uint32_t n = 0; n < count; ++n) samples[n] = noise(random);
}

void pluginRow(benchmark::State& state, const Peer* peer, int order, uint32_t block) {
    std::string error;
    auto plugin = makePeer(*peer, order, block, error);
    if (plugin == nullptr) return state.SkipWithError(error.c_str());
    if (!isWhatItSays(*plugin, *peer, order, state, error)) return state.SkipWithError(error.c_str());
    fillNoise(plugin->input(), block);
    for (auto _ : state) {
        plugin->run(block);
        benchmark::ClobberMemory();
    }
    reportSamples(state, block, order / 2);
}

void ourHostRow(benchmark::State& state, const ModuleLibrary* library, int order, uint32_t block) {
    std::string error;
    auto filter = makeRunningFilter(*library, order / 2, static_cast<int32_t>(block), ControlMotion::Steady, error);
    if (filter == nullptr) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        filter->process(0, static_cast<int32_t>(block));
        benchmark::ClobberMemory();
    }
    reportSamples(state, block, order / 2);
}

void registerAt(const std::string& peer, std::span<const int> orders, auto row, auto subject) {
    for (int order : orders) {
        for (int block : kPeerBlocks) {
            benchmark::RegisterBenchmark(peerRowName(peer, order, block).c_str(), row, subject, order,
                                         static_cast<uint32_t>(block));
        }
    }
}

} // namespace


void registerPeerRows() {
    static DistLibrary korvane("korvane");
    if (korvane) {
        registerAt(kKorvaneHostPeer, kPeerOrders, ourHostRow, static_cast<const ModuleLibrary*>(korvane.library.get()));
    } else {
        std::fprintf(stderr, "peer rows of %s left out: %s\n", kKorvaneHostPeer, korvane.error.c_str());
    }
    for (const Peer& peer : peers()) {
        std::string error;
        if (makePeer(peer, peer.orders.front(), 64, error) == nullptr) {
            std::fprintf(stderr, "peer rows of %s left out (%s): %s\n", peer.name, peer.package, error.c_str());
            continue;
        }
        registerAt(peer.name, peer.orders, pluginRow, &peer);
    }
}
