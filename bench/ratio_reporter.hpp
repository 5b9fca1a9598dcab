// SPDX-License-Identifier: MIT
// Console output as usual, then every row again as ns per sample and as ratios to
// the baselines of the same run, then the goals. With repetitions, the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Figure {
        double nsPerSample = 0.0;
        int stages = 0;
        bool median = false;
    };
    const Figure* find(const std::string& name) const;
    void printTable() const;
    void printGoals() const;

    std::vector<std::string> order;
    std::map<std::string, Figure> figures;
};
