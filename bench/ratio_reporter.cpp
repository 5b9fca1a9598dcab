// SPDX-License-Identifier: MIT
#include "ratio_reporter.hpp"

#include "baseline_rows.hpp"
#include "kernel_rows.hpp"
#include "peer_comparison.hpp"
#include "peer_rows.hpp"
#include "processor_identity.hpp"
#include "row_counters.hpp"

#include "modules/cascade_filter/simd_level.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace {

// Goes up when a field of the JSON document changes meaning or disappears.
constexpr int kReportSchemaVersion = 2;

// "level:best" in a goal's row names stands for the best level this machine runs.
constexpr const char* kBestLevel = "level:best";

// A goal on `row` over `against` in each round, or on the row's own cycles per
// sample where `against` is null.
struct Goal {
    const char* what;
    const char* row;
    const char* against;
    double limit;
};

constexpr Goal kGoals[] = {
    {"1 stage, steady, against the chain", "korvane/steady/stages:1/block:1024/level:best", kChainFloorRow, 1.05},
    {"2 stages, steady, against the chain", "korvane/steady/stages:2/block:1024/level:best", kChainFloorRow, 1.15},
    {"4 stages, steady, against the chain", "korvane/steady/stages:4/block:1024/level:best", kChainFloorRow, 1.15},
    {"8 stages, steady, AVX-512, against the chain", "korvane/steady/stages:8/block:1024/level:avx512", kChainFloorRow,
     1.20},
    {"8 stages, steady, AVX2 forced, against the chain", "korvane/steady/stages:8/block:1024/level:avx2",
     kChainFloorRow, 1.45},
    {"block 16 against block 1024, 8 stages steady, per sample", "korvane/steady/stages:8/block:16/level:best",
     "korvane/steady/stages:8/block:1024/level:best", 2.0},
    {"block 64 against block 1024, 8 stages steady, per sample", "korvane/steady/stages:8/block:64/level:best",
     "korvane/steady/stages:8/block:1024/level:best", 1.25},
    {"1 stage, cutoff moving every sample, against steady", "korvane/moving/stages:1/block:1024/level:best",
     "korvane/steady/stages:1/block:1024/level:best", 1.30},
    {"8 stages, cutoff moving every sample, against steady", "korvane/moving/stages:8/block:1024/level:best",
     "korvane/steady/stages:8/block:1024/level:best", 1.15},
    {"processWaiting on silence, cycles per sample", "korvane/waiting/block:1024", nullptr, 0.5},
};

// A missing counter reads as 0, which callers take to mean "not reported".
double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

// Takes a copy because it sorts. The list must not be empty, which callers check first. {3, 1, 2}
// gives 2, and {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Digit runs compare as numbers, everything else character by character.
bool naturalLess(const std::string& a, const std::string& b) {
    // "stages:2" sorts before "stages:16": the prefixes match, then 2 < 16 decides, where a plain
    // string comparison would put '1' before '2'.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd]))) ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd]))) ++jEnd;
            // std::stoull throws on a number too large for its type, so digit runs in row names
            // have to stay within 64 bits.
            const unsigned long long x = std::stoull(a.substr(i, iEnd - i)), y = std::stoull(b.substr(j, jEnd - j));
            if (x != y) return x < y;
            // Equal values may differ in length, as "8" and "08" do, so both indices jump to the
            // end of their own run.
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out, so the one with less left comes first. With nothing left in either,
    // the result is false, as a strict ordering needs for equivalent names.
    return a.size() - i < b.size() - j;
}

// The row's name with its "/level:NAME" part taken out, and that name; the name
// itself and "" for a row without a level.
std::pair<std::string, std::string> splitLevel(const std::string& name) {
    const auto at = name.find("/level:");
    if (at == std::string::npos) return {name, ""};
    // 7 is the length of "/level:". Everything after it counts as the level, so the level has to
    // be the last part of a row name.
    return {name.substr(0, at), name.substr(at + 7)};
}

// On a machine whose best level is named avx2, ".../level:best" becomes ".../level:avx2". Names
// without the placeholder pass through unchanged, so goals that fix a level keep it.
std::string withBestLevel(std::string name) {
    const auto at = name.find(kBestLevel);
    if (at != std::string::npos) {
        name.replace(at, std::string(kBestLevel).size(), std::string("level:") + simdLevelName(bestSimdLevel()));
    }
    return name;
}

// Counts from 0 up to the best level, which relies on SimdLevel's values being consecutive and
// ordered from weakest to strongest.
std::vector<std::string> levelNames() {
    std::vector<std::string> names;
    for (int level = 0; level <= static_cast<int>(bestSimdLevel()); ++level) {
        names.emplace_back(simdLevelName(static_cast<SimdLevel>(level)));
    }
    return names;
}

} // namespace

struct RatioReporter::GoalResult {
    std::string what, row, against;
    std::string measure; // what the figures are: a ratio, cycles per sample, times faster, ns per call
    double limit = 0.0;
    bool atLeast = false;
    std::optional<Verdict> verdict; // none when a row did not run
    std::string note;               // why not, or what the figures stand for
};

// Single repetitions win over the library's median, since both may arrive for the same row. With
// neither, the result is 0.
double RatioReporter::Figure::nsPerSample() const {
    return repetitions.empty() ? medianAggregate : median(repetitions);
}

// Each entry in cycleRepetitions was divided by its own probe reading before the median is taken,
// so a clock change between repetitions is already cancelled. The fallback divides the two
// medians: 1.2 ns at 0.25 ns per cycle is 4.8 cycles.
double RatioReporter::Figure::cyclesPerSample() const {
    if (!cycleRepetitions.empty()) return median(cycleRepetitions);
    return aggregateNsPerCycle > 0.0 ? medianAggregate / aggregateNsPerCycle : 0.0;
}

// Both sides must use the same unit, so a cycle figure missing on one side sends both back to
// nanoseconds.
double RatioReporter::ratio(const Figure& row, const Figure& against) {
    const double rowCycles = row.cyclesPerSample(), againstCycles = against.cyclesPerSample();
    if (rowCycles > 0.0 && againstCycles > 0.0) return rowCycles / againstCycles;
    return row.nsPerSample() / against.nsPerSample();
}

std::map<RatioReporter::Slot, double> RatioReporter::bySlot(const Figure& figure) {
    const bool cycles = !figure.cycleRepetitions.empty() && figure.cycleRepetitions.size() == figure.repetitions.size();
    std::map<Slot, double> values;
    std::map<int, int> seen; // repetitions so far in each round
    for (size_t i = 0; i < figure.repetitions.size(); ++i) {
        const int round = i < figure.roundOf.size() ? figure.roundOf[i] : 0;
        values[{round, seen[round]++}] = cycles ? figure.cycleRepetitions[i] : figure.repetitions[i];
    }
    return values;
}

std::vector<double> RatioReporter::pairedRatios(const Figure& row, const Figure& against) {
    const bool cycles = !row.cycleRepetitions.empty() && !against.cycleRepetitions.empty();
    std::map<Slot, double> rowValues = bySlot(row), againstValues = bySlot(against);
    if (!cycles) { // of times, as ratio() does where one row has no cycles
        Figure rowTimes = row, againstTimes = against;
        rowTimes.cycleRepetitions.clear();
        againstTimes.cycleRepetitions.clear();
        rowValues = bySlot(rowTimes);
        againstValues = bySlot(againstTimes);
    }
    std::vector<double> ratios;
    for (const auto& [slot, value] : rowValues) {
        const auto other = againstValues.find(slot);
        if (other != againstValues.end() && other->second > 0.0) ratios.push_back(value / other->second);
    }
    return ratios;
}

std::optional<RatioReporter::Verdict> RatioReporter::judge(const std::vector<double>& values, double limit,
                                                          bool atLeast) {
    if (values.empty()) return std::nullopt;
    const auto within = [&](double value) { return atLeast ? value >= limit : value <= limit; };
    Verdict verdict;
    verdict.median = median(values);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    verdict.low = *low;
    verdict.high = *high;
    verdict.rounds = static_cast<int>(values.size());
    verdict.within = static_cast<int>(std::count_if(values.begin(), values.end(), within));
    verdict.met = within(verdict.median) && verdict.within * 5 >= verdict.rounds * 4;
    verdict.crosses = verdict.within > 0 && verdict.within < verdict.rounds;
    return verdict;
}

// Repetitions of 1.0, 1.1 and 1.2 ns give 0.2 / 1.1, about 18.2 percent.
double RatioReporter::Figure::spreadPercent() const {
    if (repetitions.size() < 2) return 0.0;
    const auto [fastest, slowest] = std::minmax_element(repetitions.begin(), repetitions.end());
    return (*slowest - *fastest) / nsPerSample() * 100.0;
}

// Colour is used on a terminal alone, so escape codes stay out of redirected output.
RatioReporter::RatioReporter(std::string reportPath)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), jsonPath(std::move(reportPath)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        if (aggregate && run.aggregate_name != "median") continue;
        const double samples = counter(run, kSamplesCounter);
        if (samples <= 0.0) continue;
        Figure& figure = figures[run.run_name.str()];
        const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9 / samples;
        const double nsPerCycle = counter(run, kNsPerCycleCounter);
        if (aggregate) {
            figure.medianAggregate = ns;
            figure.aggregateNsPerCycle = nsPerCycle;
        } else {
            figure.repetitions.push_back(ns);
            figure.roundOf.push_back(currentRound);
            if (nsPerCycle > 0.0) figure.cycleRepetitions.push_back(ns / nsPerCycle);
        }
        figure.stages = static_cast<int>(counter(run, kStagesCounter));
        figure.perCall = samples == 1.0;
        figure.allocations = std::max(figure.allocations, counter(run, "allocs"));
        figure.locks = std::max(figure.locks, counter(run, "locks"));
        figure.mathCalls = std::max(figure.mathCalls, counter(run, "math"));
        figure.requestsPerCall = std::max(figure.requestsPerCall, counter(run, "requests/call"));
    }
    ConsoleReporter::ReportRuns(runs);
}

// The pointer refers into the map, whose entries stay in place when others are added.
const RatioReporter::Figure* RatioReporter::find(const std::string& name) const {
    const auto found = figures.find(name);
    return found == figures.end() ? nullptr : &found->second;
}

// The map's own order is plain string order, which would list 16 stages before 2, hence the second
// sort.
std::vector<std::string> RatioReporter::sortedNames() const {
    std::vector<std::string> names;
    for (const auto& [name, figure] : figures) names.push_back(name);
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

std::vector<RatioReporter::GoalResult> RatioReporter::goalResults() const {
    const std::vector<std::string> levels = levelNames();
    std::vector<GoalResult> results;
    for (const Goal& goal : kGoals) {
        GoalResult result{goal.what,    withBestLevel(goal.row), goal.against ? withBestLevel(goal.against) : "",
                          goal.against ? "ratio" : "cycles per sample", goal.limit, false, std::nullopt, ""};
        const Figure* row = find(result.row);
        const Figure* against = goal.against ? find(result.against) : nullptr;
        if (row != nullptr && (against != nullptr || goal.against == nullptr)) {
            std::vector<double> values;
            if (against != nullptr) {
                values = pairedRatios(*row, *against);
            } else {
                for (const auto& [slot, cycles] : bySlot(*row)) values.push_back(cycles);
            }
            result.verdict = judge(values, goal.limit, false);
        } else {
            const std::string level = splitLevel(result.row).second;
            const bool levelMissing = !level.empty() && std::find(levels.begin(), levels.end(), level) == levels.end();
            result.note = levelMissing ? "no " + level + " level on this machine or in this build" : "not run";
        }
        results.push_back(result);
    }
    const std::vector<PeerPoint> points = comparePeers(*this);
    for (const auto& [peer, how] : kKorvaneAdapters) {
        GoalResult result{std::string("against the fastest peer at every order and block, through ") + how, peer,
                          "the fastest other plugin of each round", "times faster", kPeerGoalSpeedUp, true,
                          std::nullopt, ""};
        int measured = 0, met = 0;
        for (const PeerPoint& point : points) {
            const auto through = point.speedUps.find(peer);
            if (through == point.speedUps.end() || !through->second) continue;
            ++measured;
            met += through->second->met ? 1 : 0;
            if (!result.verdict || through->second->median < result.verdict->median) {
                result.verdict = through->second;
                result.note = "the least: order " + std::to_string(point.order) + ", block " +
                              std::to_string(point.block);
            }
        }
        if (result.verdict) {
            result.verdict->met = met == measured && measured == static_cast<int>(points.size());
            result.note += "; " + std::to_string(met) + " of " + std::to_string(points.size()) + " points met";
        } else {
            result.note = "no peer rows in this run";
        }
        results.push_back(result);
    }
    for (const auto& [peer, how] : kKorvaneAdapters) {
        GoalResult result{std::string("through ") + how + ", over our host, one stage at block " +
                              std::to_string(kAdapterCostBlock),
                          peerRowName(peer, 2, kAdapterCostBlock), peerRowName(kKorvaneHostPeer, 2, kAdapterCostBlock),
                          "ns per call", kAdapterCostLimitNs, false, std::nullopt, ""};
        result.verdict = judge(adapterCostNs(*this, peer), kAdapterCostLimitNs, false);
        if (!result.verdict) result.note = "not run";
        results.push_back(result);
    }
    return results;
}

void RatioReporter::printTable() const {
    const Figure* chain = find(kChainFloorRow);
    const Figure* probe = find(kCycleProbeRow);
    std::printf("\nprocessor: %s\n", describeProcessor(identifyProcessor()).c_str());
    std::printf("filter levels: ");
    for (const std::string& level : levelNames()) std::printf("%s ", level.c_str());
    std::printf("(best %s)\n", simdLevelName(bestSimdLevel()));
    if (probe != nullptr) {
        // The probe's ns per dependent add is taken as the length of one cycle, so its reciprocal
        // is the clock in GHz: 0.25 ns gives 4.00 GHz.
        const double nsPerAdd = probe->nsPerSample();
        std::printf("cycle probe: %.4f ns per dependent add = %.2f GHz", nsPerAdd, 1.0 / nsPerAdd);
        if (chain != nullptr) std::printf("; the chain floor takes %.2f cycles per step", chain->cyclesPerSample());
        std::printf("\n");
    }
    std::printf("\n%-52s %11s %8s %9s %8s %8s\n", "row", "ns/sample", "spread%", "cycles", "x chain", "x naive");
    for (const std::string& name : sortedNames()) {
        const Figure& figure = figures.at(name);
        std::printf("%-52s %11.4f %8.1f %9.2f", name.c_str(), figure.nsPerSample(), figure.spreadPercent(),
                    figure.cyclesPerSample());
        // A per-call row covers one sample per iteration, so dividing it by a per-sample baseline
        // would mean nothing.
        if (figure.perCall) {
            std::printf("  per call\n");
            continue;
        }
        if (chain != nullptr) std::printf(" %8.2f", ratio(figure, *chain));
        // The naive baseline is looked up by stage count, so a row of 4 stages is compared with
        // the naive row of 4. Rows that reported no stages have none.
        const Figure* naive = figure.stages > 0 ? find(kNaiveRowPrefix + std::to_string(figure.stages)) : nullptr;
        if (naive != nullptr) std::printf(" %8.2f", ratio(figure, *naive));
        std::printf("\n");
    }
}

void RatioReporter::printLevels() const {
    const std::vector<std::string> levels = levelNames();
    const Figure* chain = find(kChainFloorRow);
    // With a single level there is nothing to set side by side, and without the chain row there is
    // no divisor.
    if (levels.size() < 2 || chain == nullptr) return;
    std::printf("\n%-40s", "x chain at each level");
    for (const std::string& level : levels) std::printf(" %8s", level.c_str());
    std::printf("\n");
    std::string last;
    for (const std::string& name : sortedNames()) {
        const std::string base = splitLevel(name).first;
        // A base equal to the name means the row has no level. Sorting keeps the levels of one
        // base together, so remembering the last base is enough to print it once.
        if (base == name || base == last) continue;
        last = base;
        if (find(base + "/level:" + levels.front()) == nullptr) continue; // a row of the best level alone
        std::printf("%-40s", base.c_str());
        // Columns follow levelNames(), the same order as the heading; a level that was not run
        // prints a dash so that later columns stay aligned.
        for (const std::string& level : levels) {
            const Figure* figure = find(base + "/level:" + level);
            if (figure != nullptr) {
                std::printf(" %8.3f", ratio(*figure, *chain));
            } else {
                std::printf(" %8s", "-");
            }
        }
        std::printf("\n");
    }
}

void RatioReporter::printGoals() const {
    std::printf("\n%-72s %9s %19s %7s %9s\n", "goal", "median", "range", "within", "limit");
    for (const GoalResult& result : goalResults()) {
        const char* bound = result.atLeast ? ">=" : "<=";
        if (const std::optional<Verdict>& v = result.verdict) {
            std::printf("%-72s %9.3f %9.3f-%-9.3f %3d/%-3d %s%7.2f %s%s %s\n", result.what.c_str(), v->median, v->low,
                        v->high, v->within, v->rounds, bound, result.limit, v->met ? "met" : "MISSED",
                        v->crosses ? ", range crosses" : "", result.note.c_str());
        } else {
            std::printf("%-72s %9s %19s %7s %s%7.2f %s\n", result.what.c_str(), "-", "", "", bound, result.limit,
                        result.note.c_str());
        }
    }
}

void RatioReporter::writeJson() const {
    const ProcessorIdentity identity = identifyProcessor();
    const Figure* chain = find(kChainFloorRow);
    const Figure* probe = find(kCycleProbeRow);
    const auto cycles = [](const Figure& figure) {
        const double value = figure.cyclesPerSample();
        return value > 0.0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const std::string& name : sortedNames()) {
        const Figure& figure = figures.at(name);
        const double ns = figure.nsPerSample();
        const Figure* naive = figure.stages > 0 && !figure.perCall
                                  ? find(kNaiveRowPrefix + std::to_string(figure.stages))
                                  : nullptr;
        const bool comparable = chain != nullptr && !figure.perCall;
        const auto [base, level] = splitLevel(name);
        rows.push_back({{"name", name},
                        {"base", base},
                        {"level", level},
                        {"stages", figure.stages},
                        {"perCall", figure.perCall},
                        {"nsPerSample", ns},
                        {"spreadPercent", figure.spreadPercent()},
                        {"repetitions", figure.repetitions.size()},
                        {"cyclesPerSample", cycles(figure)},
                        {"xChain", comparable ? nlohmann::ordered_json(ratio(figure, *chain)) : nullptr},
                        {"xNaive", naive ? nlohmann::ordered_json(ratio(figure, *naive)) : nullptr},
                        {"allocations", figure.allocations},
                        {"locks", figure.locks},
                        {"mathCalls", figure.mathCalls},
                        {"requestsPerCall", figure.requestsPerCall}});
    }
    const auto verdictJson = [](const std::optional<Verdict>& v) {
        if (!v) return nlohmann::ordered_json();
        return nlohmann::ordered_json{{"median", v->median}, {"low", v->low},       {"high", v->high},
                                      {"rounds", v->rounds}, {"within", v->within}, {"met", v->met},
                                      {"crosses", v->crosses}};
    };
    nlohmann::ordered_json goals = nlohmann::ordered_json::array();
    for (const GoalResult& result : goalResults()) {
        goals.push_back({{"what", result.what},
                         {"row", result.row},
                         {"against", result.against},
                         {"measure", result.measure},
                         {"limit", result.limit},
                         {"atLeast", result.atLeast},
                         {"verdict", verdictJson(result.verdict)},
                         {"note", result.note}});
    }
    nlohmann::ordered_json peerPoints = nlohmann::ordered_json::array();
    for (const PeerPoint& point : comparePeers(*this)) {
        nlohmann::ordered_json speedUps = nlohmann::ordered_json::object();
        for (const auto& [peer, verdict] : point.speedUps) speedUps[peer] = verdictJson(verdict);
        peerPoints.push_back({{"order", point.order},
                              {"block", point.block},
                              {"fastest", point.fastest},
                              {"fastestCycles", point.fastestCycles},
                              {"speedUps", speedUps}});
    }
    const nlohmann::ordered_json root = {
        {"schemaVersion", kReportSchemaVersion},
        {"processor",
         {{"description", describeProcessor(identity)},
          {"brand", identity.brand},
          {"vendor", identity.vendor},
          {"family", identity.signature.family},
          {"model", identity.signature.model},
          {"stepping", identity.signature.stepping},
          {"sse2", identity.sse2},
          {"avx2", identity.avx2},
          {"avx512f", identity.avx512f}}},
        {"levels", levelNames()},
        {"bestLevel", simdLevelName(bestSimdLevel())},
        {"nsPerCycle", probe ? nlohmann::ordered_json(probe->nsPerSample()) : nullptr},
        {"chainCycles", chain ? cycles(*chain) : nullptr},
        {"rows", rows},
        {"goals", goals},
        {"peerPoints", peerPoints}};
    std::ofstream out(jsonPath);
    out << root.dump(2) << "\n";
    if (!out) std::fprintf(stderr, "nq_bench: could not write %s\n", jsonPath.c_str());
}

void RatioReporter::report() const {
    printTable();
    printLevels();
    printGoals();
    printPeerComparison(comparePeers(*this));
    std::fflush(stdout);
    if (!jsonPath.empty()) writeJson();
}
