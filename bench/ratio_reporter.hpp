// SPDX-License-Identifier: MIT
// Console output as usual, then the processor, the cycle time the probe measured,
// every row again as ns and cycles per sample (each repetition over the cycle time
// measured right after it) with its ratios to the baselines of the same run, the rows
// that ran at several instruction-set levels side by side, and the goals. The runs
// may come in rounds, each of every row in a new order: a goal's figure is then taken
// within each round and judged over the rounds. Optionally all of it as one JSON
// document for the record.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // `reportPath` empty: no JSON document.
    explicit RatioReporter(std::string reportPath);
    void ReportRuns(const std::vector<Run>& runs) override;
    // The runs reported from now on belong to this round (0 until it is called).
    void beginRound(int round) { currentRound = round; }
    // After the last round: the tables, the goals and the JSON document.
    void report() const;

    struct Figure {
        std::vector<double> repetitions;      // ns per sample of each repetition seen
        std::vector<int> roundOf;             // the round of each
        std::vector<double> cycleRepetitions; // the same over the cycle time measured right after it
        double medianAggregate = 0.0;         // ns per sample, where only aggregates were reported
        double aggregateNsPerCycle = 0.0;     // the cycle time beside it
        int stages = 0;
        bool perCall = false; // one "sample" per iteration: a call's cost, not comparable with the baselines
        double allocations = 0.0, locks = 0.0, mathCalls = 0.0; // the most any repetition counted
        double requestsPerCall = 0.0;
        double nsPerSample() const;     // the median of the repetitions, else the median aggregate
        double cyclesPerSample() const; // likewise in cycles; 0 where no cycle time was measured
        double spreadPercent() const;   // (slowest - fastest) / median of the repetitions; 0 for fewer than two
    };

    // Row over `against`: of their cycles where both have them, so that the clock
    // moving between their repetitions leaves the ratio alone; else of their times.
    static double ratio(const Figure& row, const Figure& against);

    // A repetition's place: its round and which of the row's repetitions in that round.
    using Slot = std::pair<int, int>;
    // Each repetition's cycles per sample by its place (its ns where the row has no cycles).
    static std::map<Slot, double> bySlot(const Figure& figure);
    // Row over `against` in each place both ran in, in cycles where both have them.
    static std::vector<double> pairedRatios(const Figure& row, const Figure& against);

    // A goal's figures over the rounds. It is met when the median and at least four in
    // five of the rounds (12 of 15) are within the limit.
    struct Verdict {
        double median = 0.0, low = 0.0, high = 0.0;
        int rounds = 0, within = 0;
        bool met = false;
        bool crosses = false; // some rounds within the limit and some past it
    };
    // Null for no values; `atLeast`: the limit is a least value, not a most.
    static std::optional<Verdict> judge(const std::vector<double>& values, double limit, bool atLeast);

    // The figure of a row by name, null when it did not run.
    const Figure* find(const std::string& name) const;

private:
    struct GoalResult;
    std::vector<std::string> sortedNames() const;
    std::vector<GoalResult> goalResults() const;
    void printTable() const;
    void printLevels() const;
    void printGoals() const;
    void writeJson() const;

    std::string jsonPath;
    std::map<std::string, Figure> figures;
    int currentRound = 0;
};
